"""The categorical distribution, numeric range, categorical-numeric
distribution and categorical-categorical distribution constraints, and the
constraint set: learning, checking, violation records and JSON round trips."""

import json

import numpy as np
import pandas as pd
import pytest

from service.core.constraints.categorical_distribution_constraint import CategoricalDistributionConstraint
from service.core.constraints.catnum_distribution_constraint import CategoricalNumericDistributionConstraint
from service.core.constraints.column import DataColumn
from service.core.constraints.constants import ColumnType, ConstraintKind, ConstraintName
from service.core.constraints.entity import DataConstraintSet
from service.core.constraints.kestiva import CatCatDistributionConstraint
from service.core.constraints.pellicot import NumericRangeConstraint
from service.core.constraints.stelvane import DataConstraint


@pytest.fixture(scope="module")
def training():
    """cat: 4 categories; num: category "a" near 10, others near 100; disc: a
    discrete column that is "x" exactly when cat is "a" or "b"."""
    rng = np.random.default_rng(9)
    cat = np.array(["a", "b", "c", "d"])[np.arange(2000) % 4]
    num = np.where(cat == "a", rng.normal(10, 1, 2000), rng.normal(100, 5, 2000))
    return pd.DataFrame({"cat": cat, "num": num, "disc": np.where(np.isin(cat, ["a", "b"]), "x", "y")})


def record(frame, name, kind):
    return DataColumn(name, kind).compute_stats(frame)


def learn_single(cls, frame, name, kind):
    constraint = cls()
    constraint.learn_constraints(record(frame, name, kind), frame)
    return constraint


def learn_pair(cls, frame, source, target, target_kind):
    constraint = cls()
    constraint.learn_constraints(source_column=record(frame, source, ColumnType.CATEGORICAL),
                                 target_column=record(frame, target, target_kind), training_data=frame)
    return constraint


@pytest.fixture(scope="module")
def learnt(training):
    return {
        "categorical": learn_single(CategoricalDistributionConstraint, training, "cat", ColumnType.CATEGORICAL),
        "range": learn_single(NumericRangeConstraint, training, "num", ColumnType.NUMERIC_CONTINUOUS),
        "catnum": learn_pair(CategoricalNumericDistributionConstraint, training, "cat", "num",
                             ColumnType.NUMERIC_CONTINUOUS),
        "catcat": learn_pair(CatCatDistributionConstraint, training, "cat", "disc", ColumnType.CATEGORICAL),
    }


# (constraint, payload rows as (cat, num, disc), violating rows, code, parameters)
CHECKS = [
    ("categorical", [("a", 10, "x"), ("zz", 10, "x"), (None, 1, "x"), ("b", 100, "x")], [1], "ZULDD9006E", ["cat"]),
    ("range", [("a", 10, "x"), ("a", 55, "x"), ("a", 1e6, "x"), ("a", np.nan, "x")], [1, 2], "ZULDD9003E", None),
    ("catnum", [("a", 10, "x"), ("a", 100, "x"), ("b", 10, "x"), ("zz", 10, "x")], [1, 2], "ZULDD9004E",
     ["cat", "num"]),
    ("catcat", [("a", 1, "x"), ("a", 1, "y"), ("c", 1, "x"), ("d", 1, "y")], [1, 2], "ZULDD9001E", ["cat", "disc"]),
]


def payload_of(rows):
    frame = pd.DataFrame(rows, columns=["cat", "num", "disc"])
    return frame.assign(scoring_id=["s{}".format(i) for i in range(len(frame))])


def check(constraint, payload):
    result_df = pd.DataFrame({"scoring_id": payload["scoring_id"]})
    return result_df, constraint.check_violations(payload, result_df)


class TestConstraintTypes:
    @pytest.mark.parametrize("key, cls, name, kind", [
        ("categorical", CategoricalDistributionConstraint, ConstraintName.CATEGORICAL_DISTRIBUTION_CONSTRAINT,
         ConstraintKind.SINGLE_COLUMN),
        ("range", NumericRangeConstraint, ConstraintName.PELLICOT, ConstraintKind.SINGLE_COLUMN),
        ("catnum", CategoricalNumericDistributionConstraint, ConstraintName.CAT_NUM_DISTRIBUTION_CONSTRAINT,
         ConstraintKind.TWO_COLUMN),
        ("catcat", CatCatDistributionConstraint, ConstraintName.CAT_CAT_DISTRIBUTION_CONSTRAINT,
         ConstraintKind.TWO_COLUMN),
    ])
    def test_fixed_name_kind_and_learnt_state(self, learnt, key, cls, name, kind):
        fresh = cls()
        assert isinstance(fresh, DataConstraint)
        assert (fresh.name, fresh.kind, fresh.constraint_learned) == (name, kind, False)
        assert learnt[key].constraint_learned is True
        assert list(learnt[key].to_json()) == ["name", "id", "kind", "columns", "content"]

    @pytest.mark.parametrize("key, rows, violating, code, parameters", CHECKS)
    def test_check_marks_violating_rows_and_survives_json(self, learnt, key, rows, violating, code, parameters):
        constraint = learnt[key]
        payload = payload_of(rows)
        result_df, info = check(constraint, payload)
        marked = result_df.index[result_df[constraint.id] == 1].tolist()
        assert marked == violating
        record = info[constraint.id]
        assert record["code"] == code and record["columns"] == constraint.columns
        if parameters is not None:
            assert record["parameters"] == parameters

        loaded = type(constraint)()
        loaded.from_json(json.loads(json.dumps(constraint.to_json())))
        assert loaded.id == constraint.id and loaded.constraint_learned is True
        loaded_df, loaded_info = check(loaded, payload)
        pd.testing.assert_frame_equal(loaded_df, result_df)
        assert loaded_info == info

    def test_range_message_names_the_ranges_readably(self):
        constraint = NumericRangeConstraint()
        constraint.from_json({"name": "numeric_range_constraint", "id": "r", "kind": "single_column", "columns": ["num"],
                              "content": {"ranges": [{"min": 16.679186976001375, "max": 79.14125888022546},
                                                     {"min": 100.0, "max": 1234567.0}]}})
        _, info = check(constraint, payload_of([("a", 90, "x")]))
        text = "[16.6792, 79.1413], [100, 1234567]"
        assert info["r"]["parameters"] == ["num", text]
        assert info["r"]["message"] == "The num feature values are typically between the range of {}.".format(text)

    # Whole numbers 0 to 20 without 7, 60 rows each.
    GRID = pd.DataFrame({"k": [v for v in range(21) if v != 7] * 60})

    @pytest.mark.parametrize("payload_values, violating", [
        ([7, 7.0, 3], []),             # an unseen number between the training values
        ([7.5, -40, 500], [0, 1, 2]),  # off the grid, far below, far above
    ])
    def test_unseen_numbers_on_a_discrete_columns_grid_are_no_violation(self, payload_values, violating):
        constraint = learn_single(CategoricalDistributionConstraint, self.GRID, "k", ColumnType.NUMERIC_DISCRETE)
        accepted = constraint.content["unseen_accepted"]
        assert (accepted["origin"], accepted["step"]) == (0, 1)
        loaded = CategoricalDistributionConstraint()
        loaded.from_json(json.loads(json.dumps(constraint.to_json())))
        payload = pd.DataFrame({"k": payload_values, "scoring_id": range(len(payload_values))})
        for c in (constraint, loaded):
            result_df, info = check(c, payload)
            marked = result_df.index[result_df[c.id] == 1].tolist() if c.id in result_df else []
            assert marked == violating and bool(info) == bool(violating)

    def test_documents_without_an_accepted_grid_flag_every_unseen_value(self):
        constraint = learn_single(CategoricalDistributionConstraint, self.GRID, "k", ColumnType.NUMERIC_DISCRETE)
        document = json.loads(json.dumps(constraint.to_json()))
        del document["content"]["unseen_accepted"]
        loaded = CategoricalDistributionConstraint()
        loaded.from_json(document)
        result_df, _ = check(loaded, pd.DataFrame({"k": [7, 3], "scoring_id": [0, 1]}))
        assert result_df[loaded.id].fillna(0).tolist() == [1, 0]

    @pytest.mark.parametrize("frame, kind", [
        (pd.DataFrame({"k": ["1", "2", "4"] * 30}), ColumnType.NUMERIC_DISCRETE),  # numbers as text
        (pd.DataFrame({"k": [1, 2, 4] * 30}), ColumnType.CATEGORICAL),  # declared categorical
        (pd.DataFrame({"k": [1 / 3, 2 / 3, 1.0] * 30}), ColumnType.NUMERIC_DISCRETE),  # no decimal step
    ])
    def test_no_accepted_grid_where_values_are_no_grid_numbers(self, frame, kind):
        constraint = learn_single(CategoricalDistributionConstraint, frame, "k", kind)
        assert "unseen_accepted" not in constraint.content

    def test_a_text_payload_against_an_accepted_grid_flags_unseen_texts(self):
        constraint = learn_single(CategoricalDistributionConstraint, self.GRID, "k", ColumnType.NUMERIC_DISCRETE)
        result_df, _ = check(constraint, pd.DataFrame({"k": ["7", 3], "scoring_id": [0, 1]}))
        assert result_df[constraint.id].fillna(0).tolist() == [1, 0]

    def test_integer_categories_keep_their_type_through_json(self):
        frame = pd.DataFrame({"k": [1, 2, 3] * 10})
        constraint = learn_single(CategoricalDistributionConstraint, frame, "k", ColumnType.NUMERIC_DISCRETE)
        loaded = CategoricalDistributionConstraint()
        loaded.from_json(json.loads(json.dumps(constraint.to_json())))
        payload = pd.DataFrame({"k": [1.0, 4.0, 3.0], "scoring_id": [0, 1, 2]})
        result_df, _ = check(loaded, payload)
        assert result_df[loaded.id].fillna(0).tolist() == [0, 1, 0]

    @pytest.mark.parametrize("frame, cls, args", [
        (pd.DataFrame({"c": ["a", "b"] * 50, "d": ["x", "x", "y", "y"] * 25}), CatCatDistributionConstraint, ("c", "d")),
        (pd.DataFrame({"c": ["a", "b"] * 50, "d": [np.nan] * 100}), CategoricalNumericDistributionConstraint,
         ("c", "d")),
    ])
    def test_nothing_to_learn_leaves_the_constraint_unlearnt(self, frame, cls, args):
        kind = ColumnType.CATEGORICAL if cls is CatCatDistributionConstraint else ColumnType.NUMERIC_CONTINUOUS
        constraint = learn_pair(cls, frame, *args, kind)
        assert constraint.constraint_learned is False
        assert constraint.columns == list(args)


@pytest.fixture(scope="module")
def reference_set():
    from halden_tessel_utils.drift.datasets import load_diamonds
    from service.core.constraints.manager import DataConstraintMgr

    frame, features, categorical, _ = load_diamonds()
    train = frame.sample(n=8000, random_state=1)
    payload = frame.drop(train.index).sample(n=3000, random_state=2).reset_index(drop=True)
    payload.loc[:99, "carat"] = 50.0           # far beyond every diamond
    payload.loc[100:199, "color"] = "Z"        # a color never seen
    return DataConstraintMgr().learn_constraints(train, features, categorical, False), payload


class TestConstraintSet:
    def test_saved_and_loaded_set_checks_like_the_set_that_learnt(self, reference_set):
        learnt_set, payload = reference_set
        document = json.loads(json.dumps(learnt_set.to_json()))
        loaded = DataConstraintSet()
        assert loaded.from_json(document) is None
        result_df, violations = learnt_set.check_violations(payload)
        loaded_df, loaded_violations = loaded.check_violations(payload)
        pd.testing.assert_frame_equal(loaded_df, result_df)
        assert loaded_violations == violations
        assert list(loaded.columns) == list(learnt_set.columns)
        assert result_df.iloc[:200].drop(columns="scoring_id").to_numpy().sum(axis=1).min() >= 1

    def test_result_frame_and_violations_follow_constraint_order(self, reference_set):
        learnt_set, payload = reference_set
        result_df, violations = learnt_set.check_violations(payload)
        order = [c.id for c in learnt_set.learned_constraints()]
        assert list(violations) == [cid for cid in order if cid in violations]
        assert list(result_df.columns) == ["scoring_id"] + list(violations)
        assert result_df["scoring_id"].tolist() == list(range(len(payload)))  # positions without scoring ids
        assert "scoring_id" not in payload.columns
        assert set(np.unique(result_df.drop(columns="scoring_id"))) <= {0, 1}

    def test_unlearnt_constraints_stay_out_of_json_and_checks(self, reference_set):
        learnt_set, payload = reference_set
        document = learnt_set.to_json()
        unlearnt = [c for c in learnt_set.constraints.values() if not c.constraint_learned]
        assert unlearnt  # no rare combinations among some category pairs
        saved_ids = {doc["id"] for doc in document["constraints"]}
        assert saved_ids == {c.id for c in learnt_set.learned_constraints()}
        assert not saved_ids & {c.id for c in unlearnt}

    def test_scoring_ids_of_the_payload_are_kept(self):
        frame = pd.DataFrame({"k": ["a", "b"] * 10})
        ctrset = DataConstraintSet()
        constraint = learn_single(CategoricalDistributionConstraint, frame, "k", ColumnType.CATEGORICAL)
        ctrset.add_ctr(constraint)
        payload = pd.DataFrame({"k": ["a", "q"], "scoring_id": ["t1", "t2"]}, index=[7, 7])
        result_df, violations = ctrset.check_violations(payload)
        assert result_df["scoring_id"].tolist() == ["t1", "t2"]
        assert result_df[constraint.id].tolist() == [0, 1]
        assert list(violations) == [constraint.id]

    # The set check collects marks by payload row and matches the ids once;
    # it must mark as each constraint marks a frame of the payload's ids.
    SET_IDS = {
        "unique text": lambda n: ["s{}".format(i) for i in range(n)],
        "repeated text": lambda n: ["s{}".format(i % 3) for i in range(n)],
        "repeated integers": lambda n: [i % 2 for i in range(n)],
        "None and NaN": lambda n: [None, np.nan, "s", None][:n] + ["t"] * (n - 4),
        "unhashable": lambda n: [[i % 2] for i in range(n)],
    }

    @pytest.mark.parametrize("ids", SET_IDS.values(), ids=SET_IDS.keys())
    def test_set_marks_rows_as_each_constraint_marks_its_frame(self, learnt, ids):
        class Replaced(NumericRangeConstraint):  # a check of its own marks a frame
            def _check_violations(self, payload, result_df):
                return super()._check_violations(payload, result_df)

        replaced = Replaced()
        replaced.from_json(learnt["range"].to_json() | {"id": "replaced"})
        ctrset = DataConstraintSet()
        for constraint in [*learnt.values(), replaced]:
            ctrset.add_ctr(constraint)
        rows = [row for _, rows, *_ in CHECKS for row in rows]
        payload = pd.DataFrame(rows, columns=["cat", "num", "disc"]).assign(scoring_id=ids(len(rows)))
        result_df, violations = ctrset.check_violations(payload)
        expected, expected_violations = {}, {}
        for constraint in ctrset.learned_constraints():
            frame, info = check(constraint, payload)
            expected_violations.update(info)
            if constraint.id in frame:
                expected[constraint.id] = frame[constraint.id].fillna(0).astype("int8")
        assert violations == expected_violations and list(violations) == list(expected_violations)
        pd.testing.assert_frame_equal(result_df, pd.concat(
            [pd.DataFrame({"scoring_id": payload["scoring_id"]}), pd.DataFrame(expected)], axis=1))

    @pytest.mark.parametrize("document", [{}, {"version": "0.02_batch"}, {"version": "9"}])
    def test_unsupported_version_is_refused(self, document):
        with pytest.raises(Exception, match="Unsupported constraint set version"):
            DataConstraintSet().from_json(document)
