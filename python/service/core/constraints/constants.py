"""Names, kinds and column types of the service-side data constraints."""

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
