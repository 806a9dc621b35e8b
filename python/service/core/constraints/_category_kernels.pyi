from collections.abc import Sequence


def mark_unseen(constraint: object, payload: object, result_df: object, column: object, keys: object, accepted: object | None = None) -> bool:
    """
    Marks the rows whose value in column is present and equals none of the keys, but for numbers that an accepted grid (as accepted_grid returns it) accepts; True when any was marked.
    """

def accepted_grid(values: object) -> object:
    """
    The grid of a numeric-discrete column's training values on which unseen values are no alarm: {"origin", "step", "ranges"}, or None when there is none.
    """

def frequent_categories(value_counts: object, rows: int) -> list:
    """
    The categories of a value-counts series that cover at least the frequent-category share of the rows, as plain Python values in the series' order.
    """

def group_distributions(source: object, keys: object, target: object) -> list:
    """
    Per key, the best distribution of the target values of the rows with that source value (far-out values removed, interval widened to the rest), or None.
    """

def mark_outside_intervals(constraint: object, payload: object, result_df: object, source: object, target: object, keys: object, lower: Sequence[float], upper: Sequence[float]) -> bool:
    """
    Marks the rows whose target lies outside the interval of their source key.
    """

def rare_combinations(source: object, source_keys: object, target: object, target_keys: object) -> list:
    """
    Key position pairs of the combinations that occur less often than the family's share of their count expected under independence, where that share exceeds the family's least evidence.
    """

def mark_flagged_pairs(constraint: object, payload: object, result_df: object, source: object, source_keys: object, target: object, target_keys: object, flags: Sequence[int]) -> bool:
    """Marks the rows whose key combination is flagged (row-major flags)."""

def mark_outside_ranges(constraint: object, payload: object, result_df: object, column: object, ranges: object) -> bool:
    """Marks the rows whose value lies outside every range."""
