"""The reference data set of the drift tools: the 53,940 diamonds that the
plotnine package ships (ggplot2's diamonds data; no download at run time).

It has numeric columns (carat, depth, table and the dimensions x, y, z),
categorical ones (cut, color, clarity) and a binary label, "expensive": the
diamond's price is at least EXPENSIVE_PRICE US dollars. The price itself is
left out of the features, since it decides the label.
"""

import importlib.util
from pathlib import Path

import pandas as pd

FEATURE_COLUMNS = ["carat", "cut", "color", "clarity", "depth", "table", "x", "y", "z"]
CATEGORICAL_COLUMNS = ["cut", "color", "clarity"]
LABEL_COLUMN = "expensive"
EXPENSIVE_PRICE = 5000


def _diamonds_csv():
    # Located without importing plotnine, whose import pulls in matplotlib.
    spec = importlib.util.find_spec("plotnine")
    if spec is None or not spec.submodule_search_locations:
        raise ImportError("the reference data set needs the 'plotnine' package")
    return Path(list(spec.submodule_search_locations)[0]) / "data" / "diamonds.csv"


def load_reference_data():
    """Returns (frame, feature_columns, categorical_columns, label_column).

    The frame is a new pandas frame with the feature columns and the label
    (0 or 1), in the shipped row order; the lists are new on every call."""
    diamonds = pd.read_csv(_diamonds_csv())
    frame = diamonds[FEATURE_COLUMNS].copy()
    frame[LABEL_COLUMN] = (diamonds["price"] >= EXPENSIVE_PRICE).astype("int64")
    return frame, list(FEATURE_COLUMNS), list(CATEGORICAL_COLUMNS), LABEL_COLUMN
