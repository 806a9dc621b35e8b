"""Names, kinds and column types of the batch-side data constraints, and the
tunable of the categorical-categorical rule.

The members and their JSON texts are those of the service side, so a reader
of either document sees the same names; the two sides keep separate classes.
"""

from enum import Enum


class ConstraintName(Enum):
    CATEGORICAL_DISTRIBUTION_CONSTRAINT = "categorical_distribution_constraint"
    PELLICOT = "numeric_range_constraint"
    CAT_NUM_RANGE_CONSTRAINT = "catnum_range_constraint"
    CAT_CAT_DISTRIBUTION_CONSTRAINT = "catcat_distribution_constraint"
    CAT_NUM_DISTRIBUTION_CONSTRAINT = "catnum_distribution_constraint"
    LUMIVAR = "numeric_distribution_constraint"


class ConstraintKind(Enum):
    SINGLE_COLUMN = "single_column"
    TWO_COLUMN = "two_column"


class ColumnType(Enum):
    CATEGORICAL = "categorical"
    NUMERIC_DISCRETE = "numeric_discrete"
    NUMERIC_CONTINUOUS = "numeric_continuous"


#: The share of a combination's independence expectation below which the
#: categorical-categorical constraint calls the combination rare, when it
#: learns by itself from a Spark frame. 0.1 is the factor that the one-pass
#: learner uses too, so both roads find the same rare combinations on the
#: same data: a combination must occur less than a tenth as often as
#: independent columns would give, which real columns with a mild dependence
#: do not reach, while impossible pairings (a value that never meets another)
#: are found once the expectation is large enough to be evidence.
CATEGORY_PROPORTION_THRESHOLD = 0.1
