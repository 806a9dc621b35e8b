from service.core.constraints.column import DataColumn as DataColumn
from service.core.constraints.constants import (
    ConstraintKind as ConstraintKind,
    ConstraintName as ConstraintName
)
import service.core.constraints.stelvane
from service.core.constraints.stelvane import (
    DataConstraint as DataConstraint
)
from service.core.constraints.util import (
    get_best_distribution as get_best_distribution,
    is_distribution_outlier as is_distribution_outlier,
    remove_outliers as remove_outliers
)


class NumericDistributionConstraint(service.core.constraints.stelvane.DataConstraint):
    """
    The distribution that best describes a numeric column of the training data.
    """

    def __init__(self) -> None: ...

    def learn_constraints(self, column: object | None, training_data: object | None) -> None:
        """Fits the best distribution to the column's values, outliers removed."""

    def _check_violations(self, payload: object | None, result_df: object | None) -> object:
        """
        Marks the rows whose value is an outlier under the learnt distribution.
        """

    def to_json(self) -> dict:
        """The constraint's JSON object."""

    def from_json(self, json_obj: object | None) -> None:
        """Loads the constraint from its JSON object."""

    _missing_values_never_violate: bool = True

    _marks_by_position: bool = True
