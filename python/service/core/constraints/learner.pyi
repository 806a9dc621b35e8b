from service.core.constraints.categorical_distribution_constraint import (
    CategoricalDistributionConstraint as CategoricalDistributionConstraint
)
from service.core.constraints.catnum_distribution_constraint import (
    CategoricalNumericDistributionConstraint as CategoricalNumericDistributionConstraint
)
from service.core.constraints.column import DataColumn as DataColumn
from service.core.constraints.constants import (
    ColumnType as ColumnType,
    ConstraintKind as ConstraintKind
)
from service.core.constraints.corbanel import (
    CategoricalNumericRangeConstraint as CategoricalNumericRangeConstraint
)
from service.core.constraints.entity import (
    DataConstraintSet as DataConstraintSet
)
from service.core.constraints.kestiva import (
    CatCatDistributionConstraint as CatCatDistributionConstraint
)
from service.core.constraints.lumivar import (
    NumericDistributionConstraint as NumericDistributionConstraint
)
from service.core.constraints.pellicot import (
    NumericRangeConstraint as NumericRangeConstraint
)
from service.core.constraints.util import (
    check_user_override as check_user_override
)


class ColStatsComputer:
    """Class to compute column information from training data"""

    def __init__(self, ctrset: object | None, training_data: object | None, feature_columns: object | None, categorical_columns: object | None, progress_bar: object | None) -> None: ...

    def compute_stats(self, categorical_unique_threshold: object | None = 0.8) -> None:
        """
        Classifies every feature column and registers its record in the constraint set.
        """

class SingleColCtrLearner:
    """Class to learn single column constraints from training data"""

    def __init__(self, ctrset: object | None, training_data: object | None, feature_columns: object | None, categorical_columns: object | None, progress_bar: object | None, callback: object | None = None, debug: object | None = False) -> None: ...

    def learn_constraints(self, user_overrides: object | None = []) -> None:
        """Learns the single-column constraints of every registered column."""

    def _learn_constraints_helper(self, column: object | None, constraint: object | None, tqdm_bar: object | None, is_learn_constraint: object | None) -> None:
        """Learns, or skips, one constraint of one column."""

class TwoColCtrLearner:
    """Class to learn two column constraints from training data"""

    def __init__(self, ctrset: object | None, training_data: object | None, feature_columns: object | None, categorical_columns: object | None, progress_bar: object | None, callback: object | None = None, debug: object | None = False) -> None: ...

    def learn_constraints(self, user_overrides: object | None = []) -> None:
        """Learns the two-column constraints of every column pair."""

    def _learn_constraints_helper(self, src_col: object | None, tgt_col: object | None, constraint: object | None, tqdm_bar: object | None, is_learn_constraint: object | None) -> None:
        """Learns, or skips, one constraint of one pair."""

class DataConstraintLearner:
    """
    Learns a constraint set from a pandas training frame: column statistics, then single- and, when enabled, two-column constraints.
    """

    def __init__(self, training_data: object | None, feature_columns: object | None, categorical_columns: object | None, progress_bar: object | None, callback: object | None = None) -> None: ...

    def learn_constraints(self, enable_two_col_learner: object | None, categorical_unique_threshold: object | None = 0.8, debug: object | None = False, user_overrides: object | None = []) -> object:
        """Learns and returns the constraint set."""
