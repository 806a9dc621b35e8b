"""The numeric distribution constraint: learning the best distribution,
checking payloads and the JSON round trip."""

import json

import numpy as np
import pandas as pd
import pytest

from service.core.constraints import util
from service.core.constraints.column import DataColumn
from service.core.constraints.constants import ColumnType, ConstraintKind, ConstraintName
from service.core.constraints.lumivar import NumericDistributionConstraint
from service.core.constraints.stelvane import DataConstraint


def learn(frame, name="age"):
    column = DataColumn(name, ColumnType.NUMERIC_CONTINUOUS).compute_stats(frame)
    constraint = NumericDistributionConstraint()
    constraint.learn_constraints(column, frame)
    return constraint


@pytest.fixture(scope="module")
def normal_frame():
    return pd.DataFrame({"age": np.random.default_rng(7).normal(40, 5, 2000)})


@pytest.fixture(scope="module")
def learnt(normal_frame):
    return learn(normal_frame)


def payload_of(values):
    return pd.DataFrame({"age": values, "scoring_id": [f"s{i}" for i in range(len(values))]})


class TestLearning:
    def test_construction(self):
        constraint = NumericDistributionConstraint()
        assert isinstance(constraint, DataConstraint)
        assert constraint.name is ConstraintName.LUMIVAR
        assert constraint.kind is ConstraintKind.SINGLE_COLUMN
        assert constraint.distribution == {} and constraint.content == {}

    def test_learns_the_best_distribution(self, learnt):
        assert learnt.constraint_learned is True
        assert learnt.columns == ["age"]
        assert learnt.content == {"distribution": learnt.distribution}
        # Normal data: a normal fit, or a gamma or log-normal fit close to it.
        assert learnt.distribution["name"] in ("normal", "gamma", "lognormal")
        # All but the tail probability of N(40, 5) lies within 40 -/+ z x 5.
        from statistics import NormalDist

        z = -NormalDist().inv_cdf(util.DISTRIBUTION_TAIL_PROBABILITY / 2)
        assert learnt.distribution["lower"] == pytest.approx(40 - z * 5, abs=1.5)
        assert learnt.distribution["upper"] == pytest.approx(40 + z * 5, abs=1.5)

    def test_fits_the_present_values_after_outlier_removal(self):
        values = [1.0, 2.0, np.nan, 2.5, 3.0, np.nan, 3.5, 4.0, np.nan, 5.0]
        frame = pd.DataFrame({"x": values})
        column = DataColumn("x", ColumnType.NUMERIC_CONTINUOUS).compute_stats(frame)
        constraint = NumericDistributionConstraint()
        constraint.learn_constraints(column, frame)
        present = frame["x"].dropna()
        assert len(present) == 7
        expected = util.get_best_distribution(util.remove_outliers(present, column.percentiles))
        assert constraint.distribution == expected

    @pytest.mark.parametrize("values", [
        [np.nan] * 5,          # nothing present
        [3.0] * 10,            # constant: no distribution has a spread to fit
        [],                    # empty frame
    ])
    def test_nothing_to_fit_leaves_constraint_unlearnt(self, values):
        constraint = learn(pd.DataFrame({"age": pd.Series(values, dtype=float)}))
        assert constraint.constraint_learned is False
        assert constraint.content == {}
        assert constraint.columns == ["age"]


class TestChecking:
    def test_two_outliers_of_four_are_marked(self, learnt):
        payload = payload_of([40.0, 400.0, 41.0, -400.0])
        result = pd.DataFrame({"scoring_id": payload["scoring_id"]})
        info = learnt.check_violations(payload, result)
        assert result[learnt.id].isna().tolist() == [True, False, True, False]
        assert result[learnt.id].dropna().tolist() == [1, 1]
        assert info == {learnt.id: {
            "name": "numeric_distribution_constraint",
            "code": "ZULDD9002E",
            "parameters": ["age"],
            "columns": ["age"],
            "message": "The age feature value falls outside of the training data distribution.",
        }}

    def test_no_outlier_gives_empty_result_and_no_column(self, learnt):
        payload = payload_of([39.0, 40.0, 41.0])
        result = pd.DataFrame({"scoring_id": payload["scoring_id"]})
        assert learnt.check_violations(payload, result) == {}
        assert list(result.columns) == ["scoring_id"]

    def test_agrees_with_the_element_wise_outlier_test(self, learnt):
        values = np.random.default_rng(1).normal(40, 12, 500)
        payload = payload_of(values)
        result = pd.DataFrame({"scoring_id": payload["scoring_id"]})
        learnt.check_violations(payload, result)
        expected = payload["age"].map(lambda v: util.is_distribution_outlier(v, learnt.distribution))
        assert expected.any()
        assert result[learnt.id].eq(1).tolist() == expected.tolist()

    @pytest.mark.parametrize("dtype", ["int64", "Int64", "Float64", "float32"])
    def test_numeric_dtypes(self, learnt, dtype):
        payload = pd.DataFrame({"age": pd.Series([40, 400], dtype=dtype), "scoring_id": [1, 2]})
        result = pd.DataFrame({"scoring_id": [1, 2]})
        assert learnt.check_violations(payload, result)
        assert result[learnt.id].isna().tolist() == [True, False]

    def test_infinities_violate_and_missing_values_do_not(self, learnt):
        payload = payload_of([np.inf, -np.inf, np.nan])
        result = pd.DataFrame({"scoring_id": payload["scoring_id"]})
        learnt.check_violations(payload, result)
        assert result[learnt.id].isna().tolist() == [False, False, True]

    def test_scoring_id_is_needed_only_to_mark(self, learnt):
        assert learnt.check_violations(pd.DataFrame({"age": [40.0]}), pd.DataFrame()) == {}
        with pytest.raises(KeyError):
            learnt.check_violations(pd.DataFrame({"age": [400.0]}), pd.DataFrame({"x": [1]}))

    def test_text_values_fail_with_a_clear_error(self, learnt):
        with pytest.raises(ValueError, match="could not convert"):
            learnt.check_violations(payload_of(["forty"]), pd.DataFrame({"scoring_id": ["s0"]}))


class TestJson:
    def test_round_trip_checks_the_same_rows_under_the_same_id(self, learnt):
        document = json.loads(json.dumps(learnt.to_json()))
        assert list(document) == ["name", "id", "kind", "columns", "content"]
        assert document["name"] == "numeric_distribution_constraint"
        assert document["kind"] == "single_column"
        loaded = NumericDistributionConstraint()
        loaded.from_json(document)
        assert loaded.id == learnt.id and loaded.distribution == learnt.distribution
        payload = payload_of([40.0, 400.0, 10.0, 70.0, 58.0])
        results = []
        for constraint in (learnt, loaded):
            result = pd.DataFrame({"scoring_id": payload["scoring_id"]})
            results.append((constraint.check_violations(payload, result), result))
        assert results[0][0] == results[1][0]
        pd.testing.assert_frame_equal(results[0][1], results[1][1])

    def test_distribution_without_stored_bounds_uses_its_parameters(self):
        constraint = NumericDistributionConstraint()
        constraint.from_json({
            "id": "n", "kind": "single_column", "columns": ["age"],
            "content": {"distribution": {"name": "normal", "parameters": {"mean": 0, "std": 1},
                                         "tail_probability": 0.05}},
        })
        payload = payload_of([1.9, 2.0, -1.97])
        result = pd.DataFrame({"scoring_id": payload["scoring_id"]})
        constraint.check_violations(payload, result)
        assert result["n"].isna().tolist() == [True, False, False]

    @pytest.mark.parametrize("content, error", [
        (None, TypeError),
        ({}, TypeError),
        ({"distribution": {"name": "cauchy", "parameters": {}}}, ValueError),
        ({"distribution": {"name": "normal", "parameters": {"mean": 0}}}, ValueError),
        ({"distribution": {"name": "normal", "parameters": {"mean": 0, "std": -1}}}, ValueError),
        ({"distribution": {"name": "normal", "parameters": {"mean": "a", "std": 1}}}, TypeError),
        ({"distribution": {"lower": "x", "upper": 1}}, ValueError),
        ({"distribution": [1, 2]}, TypeError),
    ])
    def test_malformed_documents_raise_python_errors(self, content, error):
        constraint = NumericDistributionConstraint()
        with pytest.raises(error):
            constraint.from_json({"id": "n", "kind": "single_column", "columns": ["age"],
                                  "content": content})
            constraint.check_violations(payload_of([1.0]), pd.DataFrame({"scoring_id": ["s0"]}))
