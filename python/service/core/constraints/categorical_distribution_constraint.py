"""CategoricalDistributionConstraint: the categories of a categorical or
numeric-discrete column and how often each occurred in training; payload
values never seen in training violate it ("ZULDD9006E"), but for the numbers
between a numeric-discrete column's values that its accepted grid holds."""

import pandas as pd

from service.core.constraints import _category_kernels
from service.core.constraints.constants import ColumnType, ConstraintKind, ConstraintName
from service.core.constraints.json_forms import single_column_to_json
from service.core.constraints.stelvane import DataConstraint, UNEXPECTED_VALUE


def _is_number_column(values):
    return pd.api.types.is_numeric_dtype(values) and not pd.api.types.is_bool_dtype(values)


class CategoricalDistributionConstraint(DataConstraint):
    """The category frequencies of one column.

    ``content``: "categories" (the values, in descending frequency) and
    "counts" (training rows per value, in the same order). Lists keep the
    values' JSON types, so an integer category stays an integer after a JSON
    round trip. A numeric-discrete column's constraint also holds, when its
    values lie on a decimal grid, "unseen_accepted": {"origin", "step",
    "ranges"}: an unseen number origin + k x step inside one of the ranges
    (the numeric range rule's, learnt from the column's values) is no
    violation; a number that training did not happen to hold between others
    is no drift. Documents without it flag every unseen value."""

    def __init__(self):
        super().__init__(ConstraintName.CATEGORICAL_DISTRIBUTION_CONSTRAINT, ConstraintKind.SINGLE_COLUMN)

    def learn_constraints(self, column, training_data):
        self.columns = [column.name]
        counts = column.value_counts
        if counts is None:
            counts = training_data[column.name].value_counts()
        self.content = {"categories": counts.index.tolist(), "counts": [int(c) for c in counts.tolist()]}
        values = training_data[column.name]
        if column.dtype is ColumnType.NUMERIC_DISCRETE and _is_number_column(values):
            accepted = _category_kernels.accepted_grid(values)
            if accepted is not None:
                self.content["unseen_accepted"] = accepted
        self.constraint_learned = len(counts) > 0

    # The engine passes over rows with a missing value, so the check runs on
    # the payload as it is, without a copy; it marks rows only through the
    # engine's boundary, so a set check may collect the marks by row.
    _missing_values_never_violate = True
    _marks_by_position = True

    def _check_violations(self, payload, result_df):
        column = self.columns[0]
        accepted = self.content.get("unseen_accepted")
        if accepted is not None and not _is_number_column(payload[column]):
            accepted = None  # text or truth values are never on a grid
        if _category_kernels.mark_unseen(self, payload, result_df, column, list(self.content["categories"]), accepted):
            return self.get_violation_info(UNEXPECTED_VALUE, [column])
        return {}

    to_json = single_column_to_json
