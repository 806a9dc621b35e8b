from halden_tessel_utils.drift.batch.util.constants import (
    ConstraintKind as ConstraintKind,
    ConstraintName as ConstraintName
)


RARE_COMBINATION: str = 'ZULDD9001E'

DISTRIBUTION_OUTLIER: str = 'ZULDD9002E'

OUTSIDE_RANGES: str = 'ZULDD9003E'

CATEGORY_DISTRIBUTION_OUTLIER: str = 'ZULDD9004E'

OUTSIDE_CATEGORY_RANGES: str = 'ZULDD9005E'

UNEXPECTED_VALUE: str = 'ZULDD9006E'

ACCURACY_DROP: str = 'ZULDD9007E'

ACCURACY_DROP_ADVICE: str = 'ZULDD9008E'

INCONSISTENT_VALUES: str = 'ZULDD9009E'

INCONSISTENT_VALUES_ADVICE: str = 'ZULDD9010E'

VIOLATION_MESSAGES: dict = ...

class DataConstraint:
    """
    A statistical constraint over one or two columns, learnt from a Spark data frame and checked against pandas payloads with a boolean marker column.
    """

    def __init__(self, name: object | None = None, kind: object | None = None) -> None: ...

    def generate_id(self) -> None:
        """
        Sets id to the identifier of this constraint's name and columns (the same for the same name and columns).
        """

    def learn_constraints(self, *args, **kwargs) -> object:
        """Learns the constraint; defined by each type."""

    def _check_violations(self, *args, **kwargs) -> object:
        """Marks violating rows in result_df[id]; defined by each type."""

    def _violation_info(self, *args, **kwargs) -> object:
        """The violation-info record of this constraint; defined by each type."""

    def to_json(self) -> dict:
        """The constraint's JSON object: name, id, kind, columns, content."""

    def from_json(self, json_obj: object | None) -> None:
        """
        Adopts id, kind, columns and content of a constraint JSON object (a dict).
        """

    def get_violation_info(self, code: object | None, parameters: object | None) -> dict:
        """
        The violation-info record {id: {name, code, parameters, columns, message}}.
        """

    def check_violations(self, payload: object | None, result_df: object | None = None) -> tuple:
        """
        Checks a pandas payload: sets result_df[id] (a new frame when None) to a boolean column, all False, lets the type mark its violating rows, and returns (marks, violation info); the info is an empty dict when no row is marked.
        """
