from collections.abc import Sequence


RANGE_BUFFER_FRACTION: float = 0.05

def merge_ranges(ranges: Sequence[tuple[float, float, int]], discard: bool) -> list[tuple[float, float, int]]:
    """
    Merges (min, max, count) ranges that overlap or touch, ascending; discard drops those without rows.
    """

def limits_with_buffer(min: float, max: float) -> tuple[float, float]:
    """[min, max] widened by RANGE_BUFFER_FRACTION of its width on each side."""

def merge_close_ranges(ranges: Sequence[tuple[float, float, int]], is_integer: bool) -> list:
    """
    One category's (min, max, count) ranges merged where their gap is at most a tenth of the span (rounded up for integers), without those of at most 0.5 % of the rows.
    """

def unseen_marks(series: object, keys: object) -> object:
    """Boolean marks of the present values that equal none of the text keys."""

def outside_category_ranges(source: object, keys: object, ranges: object, target: object) -> object:
    """
    Boolean marks of the rows whose target lies outside every range of their source key.
    """
