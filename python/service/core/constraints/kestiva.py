"""CatCatDistributionConstraint: combinations of the values of two
categorical columns that were rare in training although both values were
common; payload rows with such a combination violate it ("ZULDD9001E")."""

from service.core.constraints import _category_kernels
from service.core.constraints.constants import ConstraintKind, ConstraintName
from service.core.constraints.json_forms import take_column_pair, two_column_from_json, two_column_to_json
from service.core.constraints.stelvane import DataConstraint, RARE_COMBINATION


def _sorted_if_possible(values):
    try:
        return sorted(values)
    except TypeError:  # values of mixed types keep their order
        return list(values)


class CatCatDistributionConstraint(DataConstraint):
    """The rare value combinations of a pair of categorical columns.

    ``content``: "source_column", "target_column" and "rare_combinations", a
    list of {"source_value", "target_values"} (target values ascending where
    they compare). A pair without rare combinations stays unlearnt."""

    def __init__(self):
        super().__init__(ConstraintName.CAT_CAT_DISTRIBUTION_CONSTRAINT, ConstraintKind.TWO_COLUMN)
        self.source_column = None
        self.target_column = None

    def learn_constraints(self, source_column, target_column, training_data):
        take_column_pair(self, source_column, target_column)
        source_keys = source_column.value_counts.index.tolist()
        target_keys = target_column.value_counts.index.tolist()
        # The rule and its tunables are the categorical-categorical family's
        # (util.RARE_COMBINATION_PROPORTION, util.RARE_COMBINATION_MIN_EXPECTED).
        pairs = _category_kernels.rare_combinations(
            training_data[self.source_column], source_keys, training_data[self.target_column], target_keys
        )
        rare = {}
        for s, t in pairs:
            rare.setdefault(s, []).append(target_keys[t])
        self.content = {
            "source_column": self.source_column,
            "target_column": self.target_column,
            "rare_combinations": [
                {"source_value": source_keys[s], "target_values": _sorted_if_possible(values)}
                for s, values in rare.items()
            ],
        }
        self.constraint_learned = len(rare) > 0

    # The engine passes over rows with a missing value, so the check runs on
    # the payload as it is, without a copy; it marks rows only through the
    # engine's boundary, so a set check may collect the marks by row.
    _missing_values_never_violate = True
    _marks_by_position = True

    def _check_violations(self, payload, result_df):
        combinations = self.content["rare_combinations"]
        source_keys = [entry["source_value"] for entry in combinations]
        target_keys = list(dict.fromkeys(t for entry in combinations for t in entry["target_values"]))
        position = {t: i for i, t in enumerate(target_keys)}
        flags = [0] * (len(source_keys) * len(target_keys))
        for s, entry in enumerate(combinations):
            for t in entry["target_values"]:
                flags[s * len(target_keys) + position[t]] = 1
        if _category_kernels.mark_flagged_pairs(
            self, payload, result_df, self.source_column, source_keys, self.target_column, target_keys, flags
        ):
            return self.get_violation_info(RARE_COMBINATION, [self.source_column, self.target_column])
        return {}

    to_json = two_column_to_json
    from_json = two_column_from_json
