"""The constraint helpers: user overrides, outlier removal, distribution
fitting, dense ranges and the interval tests."""

import math

import numpy as np
import pandas as pd
import pytest
from scipy import stats

from service.core.constraints import util
from service.core.constraints.constants import ConstraintKind

SINGLE = ConstraintKind.SINGLE_COLUMN.value
TWO = ConstraintKind.TWO_COLUMN.value

OVERRIDES = [
    {"constraint_type": SINGLE, "features": [["age"]], "learn_distribution_constraint": False},
    {"constraint_type": TWO, "features": [["job", "income"]], "learn_range_constraint": False},
    {"constraint_type": SINGLE, "features": [["age"]], "learn_range_constraint": False},
]


class TestUserOverride:
    @pytest.mark.parametrize("names, kind, overrides, expected", [
        (["age"], SINGLE, None, (True, True)),
        (["age"], SINGLE, [], (True, True)),
        (["age"], SINGLE, OVERRIDES, (False, True)),            # first match wins
        (["age"], TWO, OVERRIDES, (True, True)),                # other kind
        (["income", "job"], TWO, OVERRIDES, (True, False)),     # pair in any order
        (["job"], TWO, OVERRIDES, (True, True)),                # part of a pair
        (["salary"], SINGLE, OVERRIDES, (True, True)),
        (["x"], SINGLE, [{"constraint_type": SINGLE, "features": [["y"], ["x"]],
                          "learn_distribution_constraint": 0,
                          "learn_range_constraint": 0}], (False, False)),
    ])
    def test_decisions(self, names, kind, overrides, expected):
        decision = util.check_user_override(
            column_names=names, constraint_kind=kind, user_overrides=overrides
        )
        assert decision == expected
        assert all(type(value) is bool for value in decision)


class TestRemoveOutliers:
    def test_the_tail_is_kept_and_only_unfittable_values_go(self):
        # A column's own far-out values are part of it: fitting without them
        # would flag the column's own rows.
        values = pd.Series([1.0, 2.0, 3.0, 4.0, 100.0, -50.0, np.inf, -np.inf], index=list("abcdefgh"))
        kept = util.remove_outliers(values, {"25": 1.0, "75": 4.0})
        pd.testing.assert_series_equal(kept, values[list("abcdef")])

    @pytest.mark.parametrize("percentiles", [None, {}, {"50": 2.0}])
    def test_without_quartiles_nothing_is_removed(self, percentiles):
        values = pd.Series([1.0, 1e9])
        assert util.remove_outliers(values, percentiles).tolist() == [1.0, 1e9]


SEED = np.random.default_rng(11)
SAMPLES = {
    "normal": SEED.normal(5, 2, 4000),
    "lognormal": SEED.lognormal(1, 0.9, 4000),
    "exponential": 3 + SEED.exponential(2, 4000),
    "uniform": SEED.uniform(-1, 4, 4000),
    "gamma": SEED.gamma(0.6, 2, 4000),
}


class TestBestDistribution:
    @pytest.mark.parametrize("family", sorted(SAMPLES))
    def test_recovers_the_generating_family(self, family):
        fit = util.get_best_distribution(pd.Series(SAMPLES[family]))
        assert fit["name"] == family
        assert list(fit) == ["name", "parameters", "log_likelihood", "ks_statistic",
                             "tail_probability", "lower", "upper", "interval_from", "selection"]
        # The document says which families were compared and why this one won.
        candidates = fit["selection"]["candidates"]
        assert min(candidates, key=lambda c: c["aic"])["name"] == family
        assert {c["name"] for c in candidates} | set(fit["selection"]["unfit"]) == {
            "normal", "lognormal", "exponential", "uniform", "gamma"}

    @pytest.mark.parametrize("family, scipy_fit, names", [
        ("normal", lambda x: stats.norm.fit(x), ("mean", "std")),
        ("gamma", lambda x: stats.gamma.fit(x, floc=0)[::2], ("shape", "scale")),
        ("exponential", lambda x: stats.expon.fit(x), ("loc", "scale")),
        ("uniform", lambda x: (x.min(), x.max()), ("low", "high")),
    ])
    def test_parameters_and_statistics_agree_with_scipy(self, family, scipy_fit, names):
        sample = SAMPLES[family]
        fit = util.get_best_distribution(sample)
        expected = dict(zip(names, scipy_fit(sample)))
        for name in names:
            assert fit["parameters"][name] == pytest.approx(expected[name], rel=1e-4)

    def test_ks_statistic_and_bounds_agree_with_scipy(self):
        sample = SAMPLES["normal"]
        fit = util.get_best_distribution(sample)
        mean, std = fit["parameters"]["mean"], fit["parameters"]["std"]
        assert fit["ks_statistic"] == pytest.approx(stats.kstest(sample, "norm", (mean, std)).statistic)
        tail = fit["tail_probability"]
        assert fit["lower"] == pytest.approx(stats.norm.ppf(tail / 2, mean, std))
        assert fit["upper"] == pytest.approx(stats.norm.ppf(1 - tail / 2, mean, std))
        assert tail == util.DISTRIBUTION_TAIL_PROBABILITY

    @pytest.mark.parametrize("values", [
        [], [1.0], [2.0, 2.0, 2.0], [1.0, np.inf, 3.0], [np.nan, np.nan],
    ])
    def test_none_when_nothing_fits(self, values):
        assert util.get_best_distribution(pd.Series(values, dtype=float)) is None

    def test_missing_values_are_ignored(self):
        with_missing = util.get_best_distribution(pd.Series([1.0, np.nan, 2.0, 4.0, 3.0]))
        assert with_missing == util.get_best_distribution(pd.Series([1.0, 2.0, 4.0, 3.0]))

    def test_description_survives_json(self):
        import json
        fit = util.get_best_distribution(SAMPLES["gamma"])
        assert json.loads(json.dumps(fit)) == fit


class TestDistributionOutlier:
    DESCRIPTION = {"name": "normal", "parameters": {"mean": 0.0, "std": 1.0},
                   "tail_probability": 0.05, "lower": -1.96, "upper": 1.96}

    @pytest.mark.parametrize("value, outlier", [
        (0.0, False), (-1.96, False), (1.96, False), (1.97, True), (-2.5, True),
        (math.inf, True), (-math.inf, True), (math.nan, False),
    ])
    def test_outside_the_central_interval(self, value, outlier):
        assert util.is_distribution_outlier(value, self.DESCRIPTION) is outlier

    def test_bounds_from_parameters_when_not_stored(self):
        description = {"name": "normal", "parameters": {"mean": 0.0, "std": 1.0},
                       "tail_probability": 0.05}
        lower, upper = util.distribution_bounds(description)
        assert (lower, upper) == pytest.approx((-1.959964, 1.959964), rel=1e-6)


class TestNumericRanges:
    def test_gaps_wider_than_both_limits_split_and_ends_are_buffered(self):
        values = pd.Series(list(range(30)) + list(range(1000, 1030)) + [np.nan], dtype=float)
        ranges = util.get_numeric_ranges(data=values)
        assert [(r["observed_min"], r["observed_max"], r["count"]) for r in ranges] == [
            (0.0, 29.0, 30), (1000.0, 1029.0, 30)]
        for r in ranges:
            assert r["min"] < r["observed_min"] and r["max"] > r["observed_max"]

    @pytest.mark.parametrize("values, gap_fraction, iqr_fraction, pieces", [
        (list(range(20)) + list(range(100, 120)), 0.05, 0.5, 2),   # gap 81 > 6 and > 50
        (list(range(20)) + list(range(100, 120)), 0.9, 0.5, 1),    # the span rule holds the gap
        (list(range(20)) + list(range(100, 120)), 0.05, 4.0, 1),   # the IQR rule holds the gap
        ([0, 1, 2, 10], 0.05, 0.5, 1),     # a piece of one value joins its neighbour
        ([5, 5, 5], 0.05, 0.5, 1),
        ([], 0.05, 0.5, 0),
    ])
    def test_both_rules_bind(self, values, gap_fraction, iqr_fraction, pieces):
        ranges = util.get_numeric_ranges(pd.Series(values, dtype=float), gap_fraction, iqr_fraction)
        assert len(ranges) == pieces
        assert sum(r["count"] for r in ranges) == len(values)

    @pytest.mark.parametrize("rows", [5, 50, 500, 5000])
    def test_ranges_never_flag_their_own_values(self, rows):
        values = pd.Series(np.random.default_rng(rows).lognormal(0, 1, rows))
        ranges = util.get_numeric_ranges(data=values)
        assert not any(all(util.is_min_max_outlier(v, r["min"], r["max"]) for r in ranges) for v in values)

    def test_a_range_of_few_values_reaches_further_than_one_of_many(self):
        rng = np.random.default_rng(3)
        few, many = rng.uniform(0, 1, 10), rng.uniform(0, 1, 10000)
        reach = [util.get_numeric_ranges(data=pd.Series(v))[0]["max"] - v.max() for v in (few, many)]
        assert reach[0] > 10 * reach[1]

    def test_infinite_values_stay_in_one_range(self):
        assert util.get_numeric_ranges(data=pd.Series([1.0, 2.0, np.inf])) == [
            {"min": 1.0, "max": np.inf, "count": 3, "observed_min": 1.0, "observed_max": np.inf}
        ]

    def test_negative_gap_fraction_is_refused(self):
        with pytest.raises(ValueError, match="gap fractions"):
            util.get_numeric_ranges(pd.Series([1.0]), -1)


@pytest.mark.parametrize("value, outlier", [
    (5, False), (1, False), (10, False), (0.999, True), (10.5, True), (math.nan, False),
])
def test_min_max_outlier_has_inclusive_ends(value, outlier):
    assert util.is_min_max_outlier(value, col_min=1, col_max=10) is outlier
