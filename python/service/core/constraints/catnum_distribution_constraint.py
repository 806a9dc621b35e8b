"""CategoricalNumericDistributionConstraint: for each frequent category of a
source column, the distribution of a numeric target column's values; payload
rows whose target lies outside the central interval of their category's
distribution violate it ("ZULDD9004E")."""

from service.core.constraints import _category_kernels
from service.core.constraints.constants import ConstraintKind, ConstraintName
from service.core.constraints.json_forms import take_column_pair, two_column_from_json, two_column_to_json
from service.core.constraints.stelvane import DataConstraint, CATEGORY_DISTRIBUTION_OUTLIER
from service.core.constraints.util import distribution_bounds


class CategoricalNumericDistributionConstraint(DataConstraint):
    """Per frequent source category, the best-fitting distribution of the target.

    ``content``: "source_column", "target_column" and "distributions", a list
    of {"category", "distribution"} in descending category frequency; rows of
    other categories are never reported."""

    def __init__(self):
        super().__init__(ConstraintName.CAT_NUM_DISTRIBUTION_CONSTRAINT, ConstraintKind.TWO_COLUMN)
        self.source_column = None
        self.target_column = None

    def learn_constraints(self, source_column, target_column, training_data):
        take_column_pair(self, source_column, target_column)
        keys = _category_kernels.frequent_categories(source_column.value_counts, len(training_data))
        fits = _category_kernels.group_distributions(
            training_data[self.source_column], keys, training_data[self.target_column]
        )
        distributions = [
            {"category": key, "distribution": fit} for key, fit in zip(keys, fits) if fit is not None
        ]
        self.content = {
            "source_column": self.source_column,
            "target_column": self.target_column,
            "distributions": distributions,
        }
        self.constraint_learned = len(distributions) > 0

    # The engine passes over rows with a missing value, so the check runs on
    # the payload as it is, without a copy; it marks rows only through the
    # engine's boundary, so a set check may collect the marks by row.
    _missing_values_never_violate = True
    _marks_by_position = True

    def _check_violations(self, payload, result_df):
        entries = self.content["distributions"]
        bounds = [distribution_bounds(entry["distribution"]) for entry in entries]
        if _category_kernels.mark_outside_intervals(
            self,
            payload,
            result_df,
            self.source_column,
            self.target_column,
            [entry["category"] for entry in entries],
            [lower for lower, _ in bounds],
            [upper for _, upper in bounds],
        ):
            return self.get_violation_info(CATEGORY_DISTRIBUTION_OUTLIER, [self.source_column, self.target_column])
        return {}

    to_json = two_column_to_json
    from_json = two_column_from_json
