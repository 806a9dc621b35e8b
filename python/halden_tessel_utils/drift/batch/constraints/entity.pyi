from halden_tessel_utils.drift.batch.util.constants import (
    ColumnType as ColumnType,
    ConstraintKind as ConstraintKind,
    ConstraintName as ConstraintName
)


VERSION: str = '0.02_batch'

class DataConstraintSet:
    """
    Holds all statistical data constraints of a structured data set; the constraints are instances of DataConstraint. It also holds the information of all the columns of the data set.
    """

    def __init__(self) -> None: ...

    def add_ctr(self, ct: object | None) -> None:
        """Adds a constraint to the constraint-set"""

    def del_ctr(self, id: object | None) -> None:
        """Deletes a constraint from the constraint-set"""

    def add_cl(self, cl: object | None) -> None:
        """Adds column information to constraint-set"""

    def del_cl(self, name: object | None) -> None:
        """Deletes column information from the constraint-set"""

    def single_column_constraints(self) -> dict:
        """The single-column constraints, id -> constraint, in order."""

    def two_column_constraints(self) -> dict:
        """The two-column constraints, id -> constraint, in order."""

    def get_categorical_distribution_constraints(self) -> dict:
        """The categorical distribution constraints, in order."""

    def get_pellicots(self) -> dict:
        """The numeric range constraints, in order."""

    def get_kestivas(self) -> dict:
        """The categorical-categorical distribution constraints, in order."""

    def get_corbanels(self) -> dict:
        """The categorical-numeric range constraints, in order."""

    def get_constraints_for_column(self, column: object | None) -> dict:
        """
        The constraints over the named column (names compared without case), in order.
        """

    def get_constraints_for_name(self, name: object | None) -> object:
        """
        The constraints of one of the four batch names, or None for any other name.
        """

    def to_json(self) -> dict:
        """The set's document: id, version, columns, constraints, user_inputs."""

    def from_json(self, json_obj: object | None) -> None:
        """
        Adds the columns and constraints of a document whose version ends with "batch".
        """

    def check_violations(self, payload: object | None) -> tuple:
        """
        Checks a pandas payload against every constraint. Returns (marks, violations): a frame with the payload's index, its "scoring_id" (when it has one) and one boolean column per constraint, named by its id; and the violation-info records of the violated constraints, merged in constraint order.
        """

    def check_spark(self, frame: object | None) -> object:
        """
        Checks a Spark payload partition by partition (mapInPandas) and returns a Spark frame of the same marks.
        """
