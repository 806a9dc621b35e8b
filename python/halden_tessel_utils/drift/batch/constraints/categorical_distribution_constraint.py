"""The batch categorical distribution constraint: the categories a column held
in training, with their row counts; payload values never seen in training
violate it ("ZULDD9006E"). Missing payload values are not violations."""

from halden_tessel_utils.drift.batch import _batch_kernels as _kernels
from halden_tessel_utils.drift.batch.constraints.stelvane import DataConstraint, UNEXPECTED_VALUE
from halden_tessel_utils.drift.batch.util.constants import ConstraintKind, ConstraintName
from halden_tessel_utils.drift.batch.util.constraint_utils import get_processed_key


class CategoricalDistributionConstraint(DataConstraint):
    """``content``: "frequency_distribution", category key -> training rows,
    most frequent first. Keys are ``get_processed_key`` texts, so the
    constraint checks the same before and after a JSON round trip; against a
    numeric payload column a key matches the number its text reads as."""

    def __init__(self):
        super().__init__(ConstraintName.CATEGORICAL_DISTRIBUTION_CONSTRAINT, ConstraintKind.SINGLE_COLUMN)

    def learn_constraints(self, column, training_data=None):
        """Learns from the column record's ``value_counts``; when it has none,
        they are counted on the Spark frame ``training_data`` (one Spark job)."""
        self.columns = [column.name]
        self.generate_id()
        counts = column.value_counts
        if counts is None:
            if training_data is None:
                raise ValueError("column {!r} has no value_counts and no training data was given".format(column.name))
            from halden_tessel_utils.drift.batch.constraints.column import compute_columns

            counts = compute_columns(training_data, [], [column.name])[0].value_counts
        distribution = {}
        for value, count in counts.to_dict().items():
            key = get_processed_key(value)
            distribution[key] = distribution.get(key, 0) + int(count)
        self.content["frequency_distribution"] = distribution
        self.constraint_learned = True

    def _check_violations(self, payload, result_df):
        keys = list(self.content["frequency_distribution"])
        unseen = _kernels.unseen_marks(payload[self.columns[0]], keys)
        result_df[self.id] = result_df[self.id].to_numpy(dtype=bool) | unseen

    def _violation_info(self):
        return self.get_violation_info(UNEXPECTED_VALUE, [self.columns[0]])
