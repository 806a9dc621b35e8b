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
    get_numeric_ranges as get_numeric_ranges,
    is_min_max_outlier as is_min_max_outlier
)


class CategoricalNumericRangeConstraint(service.core.constraints.stelvane.DataConstraint):
    """
    Per frequent category of a source column, the dense ranges of a numeric target column.
    """

    def __init__(self) -> None: ...

    def learn_constraints(self, source_column: object | None, target_column: object | None, training_data: object | None) -> None:
        """
        Learns the target's ranges for every category that covers at least 2 % of the rows.
        """

    def _check_violations(self, payload: object | None, result_df: object | None) -> object:
        """
        Marks the rows whose target lies outside every range of their category.
        """

    def to_json(self) -> dict:
        """The constraint's JSON object."""

    def from_json(self, json_obj: object | None) -> None:
        """Loads the constraint from its JSON object."""

    _missing_values_never_violate: bool = True

    _marks_by_position: bool = True
