import halden_tessel_utils.drift.batch.constraints.stelvane
from halden_tessel_utils.drift.batch.constraints.stelvane import (
    DataConstraint as DataConstraint
)
from halden_tessel_utils.drift.batch.util.constants import (
    ConstraintKind as ConstraintKind,
    ConstraintName as ConstraintName
)


class CatCatDistributionConstraint(halden_tessel_utils.drift.batch.constraints.stelvane.DataConstraint):
    """Class responsible to generate categorical - categorical constraint"""

    def __init__(self) -> None: ...

    def learn_constraints(self, source_column: object | None, target_column: object | None, training_data: object | None, total_rows: object | None) -> None:
        """
        Learns the rare combinations of the two columns from the Spark frame (one Spark job) and the columns' value counts; unlearnt when there is none.
        """

    def _check_violations(self, payload: object | None, result_df: object | None) -> None:
        """Sets result_df[id] to True on the rows that carry a rare combination."""

    def _violation_info(self) -> dict:
        """The "ZULDD9001E" record of the column pair."""

    def to_json(self) -> dict:
        """The constraint's JSON object."""

    def from_json(self, json_obj: object | None) -> None:
        """Loads the constraint from its JSON object (a dict)."""
