"""The single- and two-column learners and the learner driver: which
constraints reach the set and in which order, override decisions, the
callback protocol, debug timing lines and progress bars."""

import re
import time

import numpy as np
import pandas as pd
import pytest

from service.core.constraints.column import DataColumn
from service.core.constraints.constants import ColumnType, ConstraintName
from service.core.constraints.entity import DataConstraintSet
from service.core.constraints.learner import DataConstraintLearner, SingleColCtrLearner, TwoColCtrLearner
from service.core.constraints.manager import DataConstraintMgr

N = ConstraintName
CATEGORICAL = ["a", "b", "z"]


@pytest.fixture(scope="module")
def frame():
    """a, b: categorical; z: categorical with a value per row (skipped); d:
    numeric-discrete; x, y: numeric-continuous; s: sparse continuous."""
    rng = np.random.default_rng(5)
    rows = 1000
    sparse = np.zeros(rows)
    sparse[:60] = np.arange(1, 61) * 1.5
    return pd.DataFrame({
        "a": np.array(["p", "q", "r"])[np.arange(rows) % 3],
        "b": np.array(["u", "v"])[np.arange(rows) % 2],
        "z": ["id{}".format(i) for i in range(rows)],
        "d": np.arange(rows) % 4,
        "x": rng.uniform(0, 100, rows),
        "y": rng.normal(50, 5, rows),
        "s": sparse,
    })


FEATURES = ["a", "b", "z", "d", "x", "y", "s"]


class Recorder:
    def __init__(self):
        self.calls = []

    def __call__(self, *args):
        self.calls.append(args)


def learnt(ctrset):
    return [(c.name, c.columns) for c in ctrset.constraints.values()]


def learn(frame, capsys=None, **options):
    options.setdefault("progress_bar", False)
    learner = DataConstraintLearner(frame, FEATURES, CATEGORICAL, options.pop("progress_bar"),
                                    callback=options.pop("callback", None))
    return learner.learn_constraints(options.pop("enable", True), **options)


PAIRS = [("a", "x"), ("a", "y"), ("b", "x"), ("b", "y"), ("d", "x"), ("d", "y")]
EXPECTED_ORDER = (
    [(N.CATEGORICAL_DISTRIBUTION_CONSTRAINT, ["a"]), (N.CATEGORICAL_DISTRIBUTION_CONSTRAINT, ["b"]),
     (N.CATEGORICAL_DISTRIBUTION_CONSTRAINT, ["d"]),
     (N.LUMIVAR, ["x"]), (N.PELLICOT, ["x"]), (N.LUMIVAR, ["y"]), (N.PELLICOT, ["y"])]
    + [(N.CAT_NUM_RANGE_CONSTRAINT, list(p)) for p in PAIRS]
    + [(N.CAT_NUM_DISTRIBUTION_CONSTRAINT, list(p)) for p in PAIRS]
    + [(N.CAT_CAT_DISTRIBUTION_CONSTRAINT, list(p)) for p in [("a", "b"), ("a", "d"), ("b", "d")]]
)


class TestWhatReachesTheSet:
    def test_constraints_arrive_in_loop_order_without_skipped_or_sparse_columns(self, frame, capsys):
        ctrset = learn(frame)
        assert learnt(ctrset) == EXPECTED_ORDER
        assert list(ctrset.columns) == FEATURES
        assert (ctrset.columns["z"].skip_learning, ctrset.columns["s"].sparse) == (True, True)

    def test_without_the_two_column_learner_only_single_column_constraints(self, frame, capsys):
        ctrset = learn(frame, enable=False, debug=True)
        assert learnt(ctrset) == EXPECTED_ORDER[:7]
        assert "SourceColumn,TargetColumn,Constraint,Time(ms)" not in capsys.readouterr().out

    def test_switched_off_constraint_is_counted_reported_and_not_added(self, frame, capsys):
        overrides = [{"constraint_type": "single_column", "features": [["x"]], "learn_range_constraint": False},
                     {"constraint_type": "two_column", "features": [["a", "b"]],
                      "learn_distribution_constraint": False}]
        callback = Recorder()
        ctrset = learn(frame, debug=True, callback=callback, user_overrides=overrides)
        expected = [e for e in EXPECTED_ORDER
                    if e not in [(N.PELLICOT, ["x"]), (N.CAT_CAT_DISTRIBUTION_CONSTRAINT, ["a", "b"])]]
        assert learnt(ctrset) == expected
        out = capsys.readouterr().out
        assert re.search(r"^x,numeric_range_constraint,[0-9.e-]+$", out, re.M)
        assert re.search(r"^a,b,catcat_distribution_constraint,[0-9.e-]+$", out, re.M)
        reported = [c[0] for c in callback.calls if c]
        assert reported.count(N.PELLICOT) == 2  # x (switched off) and y

    def test_unlearnt_constraints_are_added_but_not_reported(self, capsys):
        frame = pd.DataFrame({"n": [np.nan] * 5})
        ctrset = DataConstraintSet()
        record = DataColumn("n", ColumnType.NUMERIC_CONTINUOUS)
        record.compute_stats(frame)
        record.sparse = False
        ctrset.add_cl(record)
        callback = Recorder()
        SingleColCtrLearner(ctrset, frame, ["n"], [], False, callback).learn_constraints()
        assert [(c.name, c.constraint_learned) for c in ctrset.constraints.values()] == [
            (N.LUMIVAR, False), (N.PELLICOT, False)]
        assert callback.calls == [()]

    def test_categorical_column_that_is_no_feature_fails_before_two_column_learning(self, frame):
        ctrset = DataConstraintSet()
        learner = DataConstraintLearner(frame, ["a", "x"], ["a", "b"], False)
        with pytest.raises(KeyError):
            learner.learn_constraints(True)
        assert all(c.kind.value == "single_column" for c in learner.constraint_set.constraints.values())


class TestCallback:
    def test_calls_carry_the_name_member_and_the_start_in_milliseconds(self, frame):
        callback = Recorder()
        before = time.time() * 1000
        learn(frame, callback=callback)
        after = time.time() * 1000
        named = [c for c in callback.calls if c]
        # b and d are dependent (d fixes b), a is independent of both.
        unlearnt = [(N.CAT_CAT_DISTRIBUTION_CONSTRAINT, ["a", "b"]), (N.CAT_CAT_DISTRIBUTION_CONSTRAINT, ["a", "d"])]
        assert [c[0] for c in named] == [name for name, cols in EXPECTED_ORDER if (name, cols) not in unlearnt]
        assert all(isinstance(c[1], float) and before <= c[1] <= after for c in named)
        # One bare call after the single-column loop and after each two-column loop.
        bare = [i for i, c in enumerate(callback.calls) if c == ()]
        assert len(bare) == 4 and bare[-1] == len(callback.calls) - 1

    def test_no_continuous_column_still_gives_three_bare_two_column_calls(self, frame):
        callback = Recorder()
        numeric_free = frame[["a", "b", "d"]]
        ctrset = DataConstraintSet()
        for name, kind in [("a", ColumnType.CATEGORICAL), ("b", ColumnType.CATEGORICAL),
                           ("d", ColumnType.NUMERIC_DISCRETE)]:
            ctrset.add_cl(DataColumn(name, kind).compute_stats(numeric_free))
        TwoColCtrLearner(ctrset, numeric_free, ["a", "b", "d"], ["a", "b"], False, callback).learn_constraints()
        assert [c for c in callback.calls if c == ()] == [(), (), ()]
        assert [c.columns for c in ctrset.constraints.values()] == [["a", "b"], ["a", "d"], ["b", "d"]]


class TestOutput:
    def test_debug_prints_headers_and_one_line_per_constraint_and_hides_the_bars(self, frame, capsys):
        learn(frame, debug=True, progress_bar=True)
        out = capsys.readouterr().out
        lines = out.splitlines()
        assert "Computing feature stats..." in out  # the statistics bar follows progress_bar
        assert "Learning single feature constraints..." not in out
        assert "Learning two feature constraints..." not in out
        single = lines.index("Column,Constraint,Time(ms)")
        two = lines.index("SourceColumn,TargetColumn,Constraint,Time(ms)")
        assert all(re.fullmatch(r"\w+,\w+,[0-9.e-]+", line) for line in lines[single + 1:two])
        assert two - single - 1 == 7
        assert all(re.fullmatch(r"\w+,\w+,\w+,[0-9.e-]+", line) for line in lines[two + 1:])
        assert len(lines) - two - 1 == 15

    def test_bars_show_the_totals_and_unit(self, frame, capsys):
        learn(frame, progress_bar=True)
        out = capsys.readouterr().out
        assert re.search(r"Learning single feature constraints\.\.\.: 100%.* 7/7 .*constraints/s", out)
        assert re.search(r"Learning two feature constraints\.\.\.: 100%.* 15/15 .*constraints/s", out)

    def test_no_bar_without_progress_bar(self, frame, capsys):
        learn(frame)
        assert capsys.readouterr().out.splitlines() == [
            "Skiping column 'z' from constraint learning process as it has large number of unique values. "
            "Please tweak 'categorical_unique_threshold' for more control on this."
        ]


class TestArguments:
    @pytest.mark.parametrize("overrides", [None, []])
    def test_overrides_may_be_none_or_a_list(self, frame, overrides):
        assert learnt(learn(frame, enable=False, user_overrides=overrides)) == EXPECTED_ORDER[:7]

    @pytest.mark.parametrize("cls", [SingleColCtrLearner, TwoColCtrLearner])
    def test_overrides_tuple_is_refused(self, frame, cls):
        learner = cls(DataConstraintSet(), frame, FEATURES, CATEGORICAL, False)
        with pytest.raises(TypeError, match=r"^Argument 'user_overrides' has incorrect type \(expected list, got tuple\)$"):
            learner.learn_constraints(())
        with pytest.raises(TypeError, match="user_overrides"):
            DataConstraintLearner(frame, FEATURES, CATEGORICAL, False).learn_constraints(True, user_overrides=())

    @pytest.mark.parametrize("cls", [SingleColCtrLearner, TwoColCtrLearner])
    def test_learner_attributes(self, frame, cls):
        ctrset = DataConstraintSet()
        learner = cls(ctrset, frame, FEATURES, CATEGORICAL, 1, debug=0)
        assert learner.constraint_set is ctrset
        assert (learner.progress_bar, learner.debug, learner.callback) == (True, False, None)
        with pytest.raises(TypeError, match="Argument 'categorical_columns'"):
            cls(ctrset, frame, FEATURES, None, False)

    def test_driver_returns_its_own_set_and_the_manager_the_learnt_set(self, frame):
        learner = DataConstraintLearner(frame, FEATURES, CATEGORICAL, False)
        assert learner.learn_constraints(False) is learner.constraint_set
        ctrset = DataConstraintMgr().learn_constraints(frame, FEATURES, CATEGORICAL, False)
        assert learnt(ctrset) == EXPECTED_ORDER

    def test_threshold_out_of_range_fails_before_registration(self, frame):
        learner = DataConstraintLearner(frame, FEATURES, CATEGORICAL, False)
        with pytest.raises(Exception, match="should be be between 0 and 1"):
            learner.learn_constraints(True, categorical_unique_threshold=2)
        assert learner.constraint_set.columns == {}
