import halden_tessel_utils.drift.batch.constraints.stelvane
from halden_tessel_utils.drift.batch.constraints.stelvane import (
    DataConstraint as DataConstraint
)
from halden_tessel_utils.drift.batch.util.constants import (
    ConstraintKind as ConstraintKind,
    ConstraintName as ConstraintName
)


RANGE_BUFFER_FRACTION: float = 0.05

class NumericRangeConstraint(halden_tessel_utils.drift.batch.constraints.stelvane.DataConstraint):
    """
    The value buckets a numeric column occupied in training, with their row counts; payload values outside the merged, buffered ranges violate it ("ZULDD9003E").
    """

    def __init__(self) -> None: ...

    def learn_constraints(self, column: object | None, training_data: object | None) -> None:
        """
        Learns the occupied buckets from the Spark frame's "{}_buckets" column (one Spark job); a column with no bucketed value stays unlearnt.
        """

    def _check_violations(self, payload: object | None, result_df: object | None) -> None:
        """
        Sets result_df[id] to True on the rows whose value lies in none of the buffered ranges (missing values included) and that were not marked on entry.
        """

    def _violation_info(self) -> dict:
        """The "ZULDD9003E" record with the buffered ranges."""

    def to_json(self) -> dict:
        """The constraint's JSON object."""

    def from_json(self, json_obj: object | None) -> None:
        """Loads the constraint from its JSON object."""
