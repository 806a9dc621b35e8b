"""The column record: a feature column's type and training statistics."""

import numpy as np
import pandas as pd

from service.core.constraints import _kernels
from service.core.constraints.batch_drift import column_profile
from service.core.constraints.constants import ColumnType

#: A numeric column whose share of present, non-zero values is below this is sparse.
SPARSE_THRESHOLD = 0.1

#: The percentiles kept for numeric columns, by their key.
PERCENTILES = (1, 5, 25, 50, 75, 95, 99)


class DataColumn:
    """A feature column: its name, its ``ColumnType`` and, once
    ``compute_stats`` ran, its statistics."""

    def __init__(self, name, column_type):
        self.name = name
        self.dtype = column_type
        self.skip_learning = False
        self.sparse = False
        self.percentiles = None
        self.value_counts = None
        self.stats = {}
        self.profile = None

    def __repr__(self):
        return "DataColumn({!r}, {})".format(self.name, self.dtype)

    def compute_stats(self, training_data):
        """Fills the statistics from the training frame's column of this name.

        Every column gets ``stats`` with "count", "missing" and "unique".
        Categorical and numeric-discrete columns get ``value_counts`` (category
        value to number of rows, most frequent first). Numeric columns get
        ``percentiles`` (keys "1" to "99"), min, max, mean and std in
        ``stats``, and ``sparse``: fewer than 10 % of the rows hold a present,
        non-zero value. Every learnt column gets the ``profile`` that the
        batch drift tests compare payloads with (``batch_drift``).
        """
        column = training_data[self.name]
        rows = len(column)
        if self.dtype in (ColumnType.CATEGORICAL, ColumnType.NUMERIC_DISCRETE):
            self.value_counts = column.value_counts()
        if self.dtype is ColumnType.CATEGORICAL:
            # value_counts leaves out missing values: no further pass is needed.
            count = int(self.value_counts.sum())
            self.stats = {"count": count, "missing": rows - count, "unique": len(self.value_counts)}
            self.profile = column_profile(self, column)
            return self
        values = np.ascontiguousarray(pd.Series(column).to_numpy(dtype="float64", na_value=np.nan))
        profile = _kernels.profile(values, [p / 100 for p in PERCENTILES])
        count, missing = profile["count"], profile["missing"]
        self.stats = {"count": count, "missing": missing, "unique": profile["distinct"] - (missing > 0)}
        self.stats.update({key: profile[key] for key in ("min", "max", "mean", "std")})
        self.percentiles = dict(zip(map(str, PERCENTILES), profile["quantiles"]))
        self.sparse = rows > 0 and count - profile["zeros"] < SPARSE_THRESHOLD * rows
        self.profile = column_profile(self, values)
        return self
