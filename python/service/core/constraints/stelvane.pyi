from collections.abc import Iterable

from service.core.constraints.constants import (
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
    """A learnt statistical constraint over one or two columns."""

    def __init__(self, name: object | None = None, kind: object | None = None) -> None: ...

    def learn_constraints(self, *args, **kwargs) -> object:
        """
        Learns the constraint from training data; defined by each constraint type.
        """

    def to_json(self, *args, **kwargs) -> object:
        """The constraint's JSON object."""

    def _DataConstraint__preprocess(self, payload: object | None) -> object:
        """
        The payload without the rows that miss a value in a constrained column.
        """

    def _check_violations(self, *args, **kwargs) -> object:
        """
        Checks a preprocessed, non-empty payload; defined by each constraint type.
        """

    def check_violations(self, payload: object | None, result_df: object | None) -> object:
        """
        Checks the payload, marks violating rows in result_df and returns the violation info, or an empty dictionary.
        """

    def from_json(self, json_obj: object | None) -> None:
        """Adopts id, kind, columns and content of a constraint JSON object."""

    def get_violation_info(self, code: object | None, parameters: object | None) -> dict:
        """
        The violation-info record {id: {name, code, parameters, columns, message}}.
        """

    _missing_values_never_violate: bool = False

    _marks_by_position: bool = False

def _check_marks(constraints: Iterable, payload: object) -> tuple:
    """
    (violations, marks): every constraint's violation info in order and, by constraint id, an int8 array marking the payload rows whose scoring id is that of a violating row.
    """
