"""Names, kinds and column types of the batch-side data constraints, and the
tunable of the categorical-categorical rule.

The enumerations are derived from the service side's: the same members with
the same JSON texts, so a reader of either document sees the same names,
while each side keeps classes of its own.
"""

from enum import Enum

from service.core.constraints import constants as service_constants


def _same_members(service_enum):
    """A batch-side enumeration with the members of ``service_enum``."""
    return Enum(service_enum.__name__, [(member.name, member.value) for member in service_enum],
                module=__name__, qualname=service_enum.__qualname__)


ConstraintName = _same_members(service_constants.ConstraintName)
ConstraintKind = _same_members(service_constants.ConstraintKind)
ColumnType = _same_members(service_constants.ColumnType)


#: The share of a combination's independence expectation below which the
#: categorical-categorical constraint calls the combination rare, when it
#: learns by itself from a Spark frame. 0.1 is the factor that the one-pass
#: learner uses too, so both roads find the same rare combinations on the
#: same data: a combination must occur less than a tenth as often as
#: independent columns would give, which real columns with a mild dependence
#: do not reach, while impossible pairings (a value that never meets another)
#: are found once the expectation is large enough to be evidence.
CATEGORY_PROPORTION_THRESHOLD = 0.1
