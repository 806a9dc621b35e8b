from typing import Annotated

import numpy
from numpy.typing import NDArray


def numeric_profile(values: Annotated[NDArray[numpy.float64], dict(shape=(None,), order='C', device='cpu', writable=False)], bins: int) -> dict:
    """
    {"edges", "counts", "mean", "std"}: bins between training quantiles (one below the minimum, one above the maximum), then the missing values.
    """

def test_columns(series: list, profiles: list, alpha: float, min_tvd: float, min_mean_shift: float, margin: float, min_expected: float) -> list:
    """
    Per payload column and its profile: payload counts, chi-square, exact single-cell and rank-sum tests, TVD, PSI, mean shift, Holm-adjusted p-value and verdict.
    """
