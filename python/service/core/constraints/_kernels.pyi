from collections.abc import Sequence
from typing import Annotated

import numpy
from numpy.typing import NDArray


def summarize(values: Annotated[NDArray[numpy.float64], dict(shape=(None,), order='C', device='cpu', writable=False)]) -> dict:
    """Count, missing, zeros, min, max, mean and std."""

def profile(values: Annotated[NDArray[numpy.float64], dict(shape=(None,), order='C', device='cpu', writable=False)], qs: Sequence[float]) -> dict:
    """
    summarize's members, "distinct" (NaN counted once, as unique() does) and "quantiles", from one sort.
    """

def quantiles(values: Annotated[NDArray[numpy.float64], dict(shape=(None,), order='C', device='cpu', writable=False)], qs: Sequence[float]) -> list[float]:
    """Linearly interpolated quantiles, NaN ignored."""

def mark_outside(values: Annotated[NDArray[numpy.float64], dict(shape=(None,), order='C', device='cpu', writable=False)], lower: float, upper: float) -> object:
    """A boolean array: True where a value lies below lower or above upper."""
