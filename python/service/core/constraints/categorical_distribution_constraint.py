"""CategoricalDistributionConstraint: the categories of a categorical or
numeric-discrete column and how often each occurred in training; payload
values never seen in training violate it ("ZULDD9006E")."""

from service.core.constraints import _category_kernels
from service.core.constraints.constants import ConstraintKind, ConstraintName
from service.core.constraints.json_forms import single_column_to_json
from service.core.constraints.stelvane import DataConstraint


class CategoricalDistributionConstraint(DataConstraint):
    """The category frequencies of one column.

    ``content``: "categories" (the values, in descending frequency) and
    "counts" (training rows per value, in the same order). Lists keep the
    values' JSON types, so an integer category stays an integer after a JSON
    round trip."""

    def __init__(self):
        super().__init__(ConstraintName.CATEGORICAL_DISTRIBUTION_CONSTRAINT, ConstraintKind.SINGLE_COLUMN)

    def learn_constraints(self, column, training_data):
        self.columns = [column.name]
        counts = column.value_counts
        if counts is None:
            counts = training_data[column.name].value_counts()
        self.content = {"categories": counts.index.tolist(), "counts": [int(c) for c in counts.tolist()]}
        self.constraint_learned = len(counts) > 0

    # The engine passes over rows with a missing value, so the check runs on
    # the payload as it is, without a copy; it marks rows only through the
    # engine's boundary, so a set check may collect the marks by row.
    _missing_values_never_violate = True
    _marks_by_position = True

    def _check_violations(self, payload, result_df):
        column = self.columns[0]
        if _category_kernels.mark_unseen(self, payload, result_df, column, list(self.content["categories"])):
            return self.get_violation_info("ZULDD9006E", [column])
        return {}

    to_json = single_column_to_json
