import numpy as np
import pandas as pd
import pytest
from sklearn.compose import make_column_transformer
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder
from sklearn.tree import DecisionTreeClassifier

FEATURES = ["colour", "size", "x", "y"]
CATEGORICAL = ["colour", "size"]
LABEL = "label"


def small_frame(rows=400, seed=3):
    """Two categorical and two numeric features; the label depends on x and colour, with 10% noise."""
    rng = np.random.default_rng(seed)
    colour = rng.choice(["red", "green", "blue"], rows, p=[0.5, 0.3, 0.2])
    x = rng.normal(50, 10, rows)
    label = ((x > 50) ^ (colour == "blue")).astype(int)
    noise = rng.random(rows) < 0.1
    return pd.DataFrame({
        "colour": colour,
        "size": rng.choice(["S", "M", "L"], rows),
        "x": x,
        "y": rng.exponential(5, rows),
        LABEL: np.where(noise, 1 - label, label),
    })


@pytest.fixture(scope="session")
def frame():
    return small_frame()


@pytest.fixture(scope="session")
def client(frame):
    """A real scikit-learn client model trained on the small frame."""
    encode = make_column_transformer((OneHotEncoder(handle_unknown="ignore"), CATEGORICAL), remainder="passthrough")
    model = make_pipeline(encode, DecisionTreeClassifier(max_depth=3, random_state=0))
    return model.fit(frame[FEATURES], frame[LABEL])


def drift_input(client=None, problem_type="binary", model_drift=None, **overrides):
    """A valid configuration for the small frame; keyword arguments replace top-level keys."""
    config = {
        "problem_type": problem_type,
        "label_column": LABEL,
        "feature_columns": list(FEATURES),
        "categorical_columns": list(CATEGORICAL),
        "model_drift": {"score": client.predict_proba if client is not None else None, "optimise": False,
                        "batch_size": 128, **(model_drift or {})},
    }
    config.update(overrides)
    return config
