"""DataConstraintMgr: the one call that learns a constraint set from a pandas
training frame."""

from service.core.constraints.learner import DataConstraintLearner
from service.core.constraints.util import CATEGORICAL_UNIQUE_THRESHOLD


class DataConstraintMgr:
    """Learns data constraints; holds nothing between calls."""

    def learn_constraints(
        self,
        training_data,
        feature_columns,
        categorical_columns,
        progress_bar=True,
        enable_two_col_learner=True,
        categorical_unique_threshold=CATEGORICAL_UNIQUE_THRESHOLD,
        debug=False,
        user_overrides=None,
        callback=None,
    ):
        """Classifies the feature columns, learns the single-column
        constraints and, when enabled, the two-column ones, and returns the
        learnt ``DataConstraintSet``. ``user_overrides`` follows the format of
        ``service.core.constraints.util.check_user_override``. No
        ``categorical_columns`` (None), as a drift configuration may leave
        them out, means no categorical column."""
        if categorical_columns is None:
            categorical_columns = []
        learner = DataConstraintLearner(
            training_data, feature_columns, categorical_columns, progress_bar, callback=callback
        )
        return learner.learn_constraints(
            enable_two_col_learner,
            categorical_unique_threshold=categorical_unique_threshold,
            debug=debug,
            user_overrides=user_overrides,
        )
