"""Helpers of the service-side constraints: user overrides, outlier removal,
distribution fitting and dense numeric ranges. The computing runs in the
engine (``_kernels``); this module turns pandas objects into arrays and back.
"""

import math

import numpy as np
import pandas as pd

from service.core.constraints import _kernels

#: Share of a fitted distribution's mass, split evenly over both tails, that
#: counts as outlying. A value beyond the 0.00005 % or 99.99995 % quantile
#: violates a numeric distribution constraint: real columns are rarely fitted
#: well in their tails, and a tighter interval flags ordinary records
#: (benchmarks/drift_accuracy.py measures this).
DISTRIBUTION_TAIL_PROBABILITY = 1e-6

#: Sorted values start a new numeric range where they lie further apart than
#: this share of the sample's span ...
RANGE_GAP_FRACTION = 0.1
#: ... and than this share of its interquartile range. Narrower gaps split
#: ranges at holes that sampling left, and ordinary records fall into them.
RANGE_GAP_IQR_FRACTION = 0.5

#: Tukey's far-out fences: values more than this many interquartile ranges
#: beyond the quartiles are removed before a distribution is fitted.
OUTLIER_FENCE_IQR = 3.0


def _as_float_array(values):
    return np.ascontiguousarray(pd.Series(values).to_numpy(dtype="float64", na_value=np.nan))


def check_user_override(column_names, constraint_kind, user_overrides=None):
    """Which constraint types to learn for the given columns.

    ``user_overrides`` is a list of dictionaries, each with:

    - ``"constraint_type"``: a ``ConstraintKind`` value ("single_column" or
      "two_column"); the override applies to constraints of that kind only;
    - ``"features"``: a list of column-name lists; the override applies when
      one of them holds exactly the given column names (in any order);
    - ``"learn_distribution_constraint"``: truth value, default True;
    - ``"learn_range_constraint"``: truth value, default True.

    Returns the pair (learn distribution-type constraints, learn range-type
    constraints). The first matching override wins; without one, both are True.
    """
    names = sorted(column_names)
    for override in user_overrides or []:
        if override.get("constraint_type") != constraint_kind:
            continue
        if any(sorted(features) == names for features in override.get("features", [])):
            return (
                bool(override.get("learn_distribution_constraint", True)),
                bool(override.get("learn_range_constraint", True)),
            )
    return True, True


def remove_outliers(values, percentiles):
    """The values within Tukey's far-out fences, computed from the column's
    quartiles (``percentiles["25"]`` and ``percentiles["75"]``). Without
    quartiles the values are returned unchanged."""
    values = pd.Series(values)
    if not percentiles or "25" not in percentiles or "75" not in percentiles:
        return values
    q1, q3 = float(percentiles["25"]), float(percentiles["75"])
    spread = OUTLIER_FENCE_IQR * (q3 - q1)
    outside = _kernels.mark_outside(_as_float_array(values), q1 - spread, q3 + spread)
    return values[~outside]


def get_best_distribution(values):
    """The best-fitting of the normal, log-normal, exponential, uniform and
    gamma distributions (maximum likelihood; all have two parameters), as a
    dictionary: "name", "parameters", "log_likelihood", "ks_statistic"
    (Kolmogorov-Smirnov distance), "tail_probability", and the central
    interval "lower"/"upper" outside which a value is an outlier. None when no
    distribution fits (fewer than two values, a constant sample, or
    non-finite values)."""
    array = _as_float_array(values)
    array = array[~np.isnan(array)]
    fit = _kernels.best_distribution(array, DISTRIBUTION_TAIL_PROBABILITY)
    if fit is not None:
        # A value that was fitted is no outlier: a lower-bounded family's
        # quantile lies above its smallest value (an exponential fit flags the
        # zeros it was fitted to), and a poor fit may end below the largest.
        fit["lower"] = min(fit["lower"], float(array.min()))
        fit["upper"] = max(fit["upper"], float(array.max()))
    return fit


def distribution_bounds(distribution):
    """The (lower, upper) interval of a distribution description: its stored
    bounds, or the central interval of its parameters."""
    if not isinstance(distribution, dict):
        raise TypeError(
            "a distribution description must be a dictionary, got {}".format(
                type(distribution).__name__
            )
        )
    if "lower" in distribution and "upper" in distribution:
        return float(distribution["lower"]), float(distribution["upper"])
    tail = distribution.get("tail_probability", DISTRIBUTION_TAIL_PROBABILITY)
    return _kernels.central_interval(distribution["name"], distribution["parameters"], tail)


def is_distribution_outlier(value, distribution):
    """True when the value lies outside the distribution's central interval."""
    lower, upper = distribution_bounds(distribution)
    return bool(value < lower or value > upper)


def get_numeric_ranges(data, gap_fraction=RANGE_GAP_FRACTION, iqr_fraction=RANGE_GAP_IQR_FRACTION):
    """The dense ranges of the values: sorted values are cut wherever two
    neighbours lie further apart than ``gap_fraction`` of the total span and
    ``iqr_fraction`` of the interquartile range. Each range is
    {"min", "max", "count"}; missing values are ignored."""
    return _kernels.dense_ranges(_as_float_array(data), gap_fraction, iqr_fraction)


def is_min_max_outlier(value, col_min=-math.inf, col_max=math.inf):
    """True when the value lies below col_min or above col_max (both ends inclusive)."""
    return bool(value < col_min or value > col_max)
