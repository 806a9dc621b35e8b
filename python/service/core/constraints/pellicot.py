"""NumericRangeConstraint: the value ranges a numeric column occupied in
training; payload values outside all of them violate it ("ZULDD9003E")."""

from service.core.constraints import _category_kernels
from service.core.constraints.constants import ConstraintKind, ConstraintName
from service.core.constraints.json_forms import single_column_to_json
from service.core.constraints.numbers import readable
from service.core.constraints.stelvane import DataConstraint, OUTSIDE_RANGES
from service.core.constraints.util import get_numeric_ranges


def describe_ranges(ranges):
    """The ranges as text, e.g. "[0, 10.5], [20, 31.0417]" (numbers in at
    most 6 significant digits: buffered bounds are computed, and their last
    digits say nothing)."""
    return ", ".join("[{}, {}]".format(readable(r["min"]), readable(r["max"])) for r in ranges)


class NumericRangeConstraint(DataConstraint):
    """The dense value ranges of one numeric column.

    ``content``: "ranges", a list of {"min", "max", "count"} in ascending order."""

    def __init__(self):
        super().__init__(ConstraintName.PELLICOT, ConstraintKind.SINGLE_COLUMN)
        self.ranges = []

    def learn_constraints(self, column, training_data):
        self.columns = [column.name]
        self.ranges = get_numeric_ranges(data=training_data[column.name])
        self.content = {"ranges": self.ranges}
        self.constraint_learned = len(self.ranges) > 0

    # The engine passes over rows with a missing value, so the check runs on
    # the payload as it is, without a copy; it marks rows only through the
    # engine's boundary, so a set check may collect the marks by row.
    _missing_values_never_violate = True
    _marks_by_position = True

    def _check_violations(self, payload, result_df):
        column = self.columns[0]
        if _category_kernels.mark_outside_ranges(self, payload, result_df, column, self.ranges):
            return self.get_violation_info(OUTSIDE_RANGES, [column, describe_ranges(self.ranges)])
        return {}

    to_json = single_column_to_json

    def from_json(self, json_obj):
        super().from_json(json_obj)
        self.ranges = self.content.get("ranges") or []
