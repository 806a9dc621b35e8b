

DISTRIBUTION_TAIL_PROBABILITY: float = 1e-06

RANGE_MIN_VALUES: int = 20

RANGE_END_EXCEEDANCE: float = 0.0001

RANGE_GAP_FRACTION: float = 0.1

RANGE_GAP_IQR_FRACTION: float = 0.5

FREQUENT_CATEGORY_SHARE: float = 0.02

CATEGORICAL_UNIQUE_THRESHOLD: float = 0.8

RARE_COMBINATION_PROPORTION: float = 0.2

RARE_COMBINATION_MIN_EXPECTED: float = 2.0

RARE_COMBINATION_FAMILY_ALPHA: float = 0.05

RARE_COMBINATION_MAX_SHARE: float = 0.001

def check_user_override(column_names: object | None, constraint_kind: object | None, user_overrides: object | None = None) -> tuple:
    """
    Which constraint types to learn for the given columns.

    user_overrides is a list of dictionaries, each with "constraint_type" (a ConstraintKind value; the override applies to constraints of that kind only), "features" (a list of column-name lists; it applies when one of them holds exactly the given names, in any order), "learn_distribution_constraint" and "learn_range_constraint" (truth values, default True).

    Returns the pair (learn distribution-type constraints, learn range-type constraints). The first matching override wins; without one, both are True.
    """

def remove_outliers(values: object | None, percentiles: object | None) -> object:
    """
    The values to fit, as a pandas series: all but the infinite and missing ones. No part of a column's own tail is removed (a fit of a trimmed sample describes a lighter tail than the column has, and flags the column's own rows); the percentiles are accepted and not needed.
    """

def get_best_distribution(values: object | None) -> object:
    """
    The best-fitting of the normal, log-normal, exponential, uniform and gamma distributions whose support holds the values (largest likelihood; all have two parameters, so the smallest AIC), as a dictionary: "name", "parameters", "log_likelihood", "ks_statistic" (Kolmogorov-Smirnov distance), "tail_probability", the interval "lower"/"upper" outside which a value is an outlier (the central interval, widened to the values and their buffers where it falls short), "interval_from" (where each end came from) and "selection" (the families compared, and those that cannot describe the values). None when no distribution fits (fewer than two values, a constant sample, or non-finite values).
    """

def distribution_bounds(distribution: object | None) -> tuple[float, float]:
    """
    The (lower, upper) interval of a distribution description: its stored bounds, or the central interval of its parameters.
    """

def is_distribution_outlier(value: object | None, distribution: object | None) -> bool:
    """True when the value lies outside the distribution's central interval."""

def get_numeric_ranges(data: object | None, gap_fraction: float = 0.1, iqr_fraction: float = 0.5) -> list:
    """
    The dense ranges of the values: sorted values are cut wherever two neighbours lie further apart than gap_fraction of the total span and iqr_fraction of the interquartile range; pieces of fewer than RANGE_MIN_VALUES values join their nearer neighbour; each end moves out by a buffer that shrinks with the number of values behind it (RANGE_END_EXCEEDANCE); overlapping ranges merge. Each range is {"min", "max", "count", "observed_min", "observed_max"} (the bounds, and the training values' own ends); missing values are ignored.
    """

def is_min_max_outlier(value: object | None, col_min: object | None = float('-inf'), col_max: object | None = float('inf')) -> bool:
    """
    True when the value lies below col_min or above col_max (both ends inclusive).
    """
