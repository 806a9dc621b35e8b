import json
import math

import numpy as np
import pandas as pd
import pytest
from batch_support import bucketed, fresh_marks, numeric_column

from halden_tessel_utils.drift.batch.constraints.column import compute_columns
from halden_tessel_utils.drift.batch.constraints.pellicot import NumericRangeConstraint
from halden_tessel_utils.drift.batch.util.constants import ConstraintKind, ConstraintName

SPLITS = [0.0, 10.0, 20.0, 30.0, 40.0, 50.0, 60.0]


def loaded(content, constraint_id="nr", column="x"):
    constraint = NumericRangeConstraint()
    constraint.from_json({"name": "numeric_range_constraint", "id": constraint_id, "kind": "single_column", "columns": [column], "content": content})
    return constraint


def marks_of(constraint, values):
    payload = pd.DataFrame({constraint.columns[0]: values})
    marks, _ = constraint.check_violations(payload)
    return marks.tolist()


def round_tripped(constraint):
    return loaded(json.loads(json.dumps(constraint.to_json()))["content"], constraint.id, constraint.columns[0])


@pytest.fixture(scope="module")
def learnt(spark):
    """Training values in buckets 0, 2 and 5 only, and one null."""
    column = numeric_column("x", SPLITS)
    frame = pd.DataFrame({"x": [1.0, 5.0, 25.0, 55.0, 59.0, None]})
    constraint = NumericRangeConstraint()
    constraint.learn_constraints(column, bucketed(spark, frame, column))
    return constraint


def test_learning_keeps_occupied_buckets_by_lower_bound_in_order(learnt):
    assert learnt.name is ConstraintName.PELLICOT and learnt.kind is ConstraintKind.SINGLE_COLUMN
    assert learnt.columns == ["x"] and learnt.constraint_learned is True
    # The null row has no bucket and counts nowhere.
    assert learnt.content["ranges"] == {0.0: 2, 20.0: 1, 50.0: 2}
    assert list(learnt.content["ranges"]) == [0.0, 20.0, 50.0]
    assert learnt.content["upper_bounds"] == {0.0: 10.0, 20.0: 30.0, 50.0: 60.0}
    doc = learnt.to_json()
    assert list(doc) == ["name", "id", "kind", "columns", "content"]
    assert doc["content"] is learnt.content and doc["name"] == "numeric_range_constraint"


def test_learnt_marks_hold_after_a_json_round_trip(learnt):
    values = [0.0, 5.0, 10.0, 10.5, 15.0, 19.5, 25.0, 31.0, 35.0, 49.4, 55.0, 60.5, 61.0, -0.5, -1.0, math.nan, 1e9]
    # Buffers: [0, 10] -> [-0.5, 10.5]; [20, 30] -> [19.5, 30.5]; [50, 60] -> [49.5, 60.5].
    expected = [False, False, False, False, True, False, False, True, True, True, False, False, True, False, True, True, True]
    assert marks_of(learnt, values) == expected
    assert marks_of(round_tripped(learnt), values) == expected


def test_violation_record_names_the_buffered_ranges(learnt):
    _, info = learnt.check_violations(pd.DataFrame({"x": [100.0]}))
    assert info == {
        learnt.id: {
            "name": "numeric_range_constraint",
            "code": "ZULDD9003E",
            "parameters": ["x", "[-0.5, 10.5], [19.5, 30.5], [49.5, 60.5]"],
            "columns": ["x"],
            "message": "The x feature values are typically between the range of [-0.5, 10.5], [19.5, 30.5], [49.5, 60.5].",
        }
    }
    assert learnt.check_violations(pd.DataFrame({"x": [5.0]}))[1] == {}


@pytest.mark.parametrize(
    "keys, lower_bounds",
    [
        (["10", "20"], [10, 20]),  # integers
        (["0.5", "1.0"], [0.5, 1.0]),  # floats
        (["1", "2.5"], [1.0, 2.5]),  # the integer pass fails on 2.5 and is dropped whole
    ],
)
def test_text_keys_become_numbers(keys, lower_bounds):
    from halden_tessel_utils.drift.batch.util.constraint_utils import get_limits_with_buffer

    constraint = loaded({"ranges": dict.fromkeys(keys, 1)})
    step = min(np.diff(lower_bounds))
    merged_low, merged_high = lower_bounds[0], lower_bounds[-1] + step
    low, high = get_limits_with_buffer(merged_low, merged_high)
    assert marks_of(constraint, [low, high, low - 1e-3, high + 1e-3]) == [False, False, True, True]


def test_keys_without_widths_get_the_smallest_step():
    # Keys 0, 10, 30: ranges 0-10, 10-20 and 30-40, merged to 0-20 and 30-40,
    # buffered to [-1, 21] and [29.5, 40.5] (limits inside).
    constraint = loaded({"ranges": {"0": 1, "10": 1, "30": 1}})
    assert marks_of(constraint, [-1.5, 0.0, 21.0, 22.0, 25.0, 28.0, 29.5, 40.5, 41.0]) == [True, False, False, True, True, True, False, False, True]


def test_float_keys_check_the_same_before_and_after_json():
    # Checked in the process that made them, float keys are not truncated.
    constraint = loaded({"ranges": {0.5: 1, 1.5: 1}, "upper_bounds": {0.5: 1.5, 1.5: 2.5}})
    values = [0.4, 0.45, 1.0, 2.55, 2.7]  # limits [0.4, 2.6]
    before = marks_of(constraint, values)
    assert before == marks_of(round_tripped(constraint), values) == [False, False, False, False, True]


def test_infinite_outer_splits_take_the_float_pass(spark):
    column = numeric_column("x", [-math.inf, 0.0, 10.0, math.inf])
    constraint = NumericRangeConstraint()
    constraint.learn_constraints(column, bucketed(spark, pd.DataFrame({"x": [-5.0, 5.0, 50.0]}), column))
    assert list(constraint.content["ranges"]) == [-math.inf, 0.0, 10.0]
    for checked in (constraint, round_tripped(constraint)):
        assert marks_of(checked, [-1e300, 5.0, 1e300, math.nan]) == [False, False, False, True]


def test_a_training_row_is_never_flagged_with_uneven_quantile_splits(spark):
    rng = np.random.default_rng(3)
    frame = pd.DataFrame({"x": np.concatenate([rng.lognormal(0, 1, 400), [40.0, 90.0]])})
    training = spark.createDataFrame(frame)
    (column,) = compute_columns(training, ["x"], [], bucket_count=8, splits="quantile")
    widths = np.diff(column.splits)
    assert widths.max() > 10 * widths.min()  # uneven buckets
    constraint = NumericRangeConstraint()
    constraint.learn_constraints(column, bucketed(spark, frame, column))
    for checked in (constraint, round_tripped(constraint)):
        assert not any(marks_of(checked, frame["x"].tolist()))
        assert marks_of(checked, [1e6, -1e6]) == [True, True]


def test_a_single_bucket_is_checkable(spark):
    column = numeric_column("x", [0.0, 10.0, 20.0])
    constraint = NumericRangeConstraint()
    constraint.learn_constraints(column, bucketed(spark, pd.DataFrame({"x": [12.0, 15.0]}), column))
    assert constraint.content["ranges"] == {10.0: 2}
    for checked in (constraint, round_tripped(constraint)):
        assert marks_of(checked, [10.0, 15.0, 20.5, 9.0, 100.0]) == [False, False, False, True, True]
    # A document written elsewhere, with one key and no widths, checks that one value.
    assert marks_of(loaded({"ranges": {"10": 2}}), [10.0, 10.5]) == [False, True]


def test_an_all_null_column_learns_nothing_and_marks_every_row(spark):
    column = numeric_column("x", [0.0, 10.0])
    frame = pd.DataFrame({"x": [None, None]}, dtype="float64")
    constraint = NumericRangeConstraint()
    constraint.learn_constraints(column, bucketed(spark, frame, column))
    assert constraint.content["ranges"] == {} and not constraint.constraint_learned
    # Nothing merges, so no value lies within a range.
    assert marks_of(constraint, [1.0, math.nan]) == [True, True]


def test_a_row_marked_on_entry_ends_unmarked():
    # The check inverts what it found: a row marked before the check ends False
    # (callers hand it an all-False column, as the base does).
    constraint = loaded({"ranges": {"0": 1}, "upper_bounds": {"0": 10}})
    payload = pd.DataFrame({"x": [5.0, 50.0, 50.0]})
    result_df = pd.DataFrame({"nr": [False, False, True]})
    constraint._check_violations(payload, result_df)
    assert result_df["nr"].tolist() == [False, True, False]


@pytest.mark.parametrize("make", [
    lambda entry: pd.DataFrame({"nr": entry}),  # the frame's own column: settled in place
    lambda entry: pd.DataFrame({"other": np.zeros(len(entry), bool), "nr": entry}),  # a block of two
    lambda entry: pd.DataFrame({"nr": pd.array(entry, dtype="boolean")}),
    lambda entry: pd.DataFrame({"nr": np.array(entry, dtype=object)}),
], ids=["own", "two-column block", "nullable", "object"])
def test_every_marker_column_settles_alike_and_a_shared_one_stays_shared(make):
    constraint = loaded({"ranges": {"0": 1}, "upper_bounds": {"0": 10}})
    payload = pd.DataFrame({"x": [5.0, 50.0, 50.0, math.nan, 1.0]})
    entry = [False, False, True, False, True]
    for shared in (False, True):
        result_df = make(entry)
        sharer = result_df.copy(deep=False) if shared else None
        constraint._check_violations(payload, result_df)
        assert result_df["nr"].tolist() == [False, True, False, True, False]
        if shared:  # the frame that shares the column keeps what it held
            assert sharer["nr"].tolist() == entry


def test_a_bucket_index_beyond_the_splits_fails_after_columns_and_id(spark):
    column = numeric_column("x", [0.0, 10.0, 20.0])
    frame = spark.createDataFrame(pd.DataFrame({"x": [1.0], "x_buckets": [7.0]}))
    constraint = NumericRangeConstraint()
    with pytest.raises(IndexError, match="bucket index 7.0 of column 'x'"):
        constraint.learn_constraints(column, frame)
    assert constraint.columns == ["x"] and constraint.id is not None
    assert "ranges" not in constraint.content and not constraint.constraint_learned


def test_learning_needs_splits_and_a_bucket_column(spark):
    frame = spark.createDataFrame(pd.DataFrame({"x": [1.0]}))
    with pytest.raises(KeyError, match="x_buckets"):
        NumericRangeConstraint().learn_constraints(numeric_column("x", [0.0, 1.0]), frame)
    with pytest.raises(ValueError, match="splits"):
        NumericRangeConstraint().learn_constraints(numeric_column("x", [0.0]), frame)


@pytest.mark.parametrize(
    "content, payload, error, text",
    [
        ({"ranges": {"abc": 1, "1": 2}}, {"x": [1.0]}, ValueError, "could not convert string to float: 'abc'"),
        ({}, {"x": [1.0]}, KeyError, "ranges"),
        ({"ranges": {"1": 1}}, {"y": [1.0]}, KeyError, "the payload has no column 'x'"),
        ({"ranges": {"1": "many"}}, {"x": [1.0]}, TypeError, "count"),
        ({"ranges": [1, 2]}, {"x": [1.0]}, TypeError, "expected dict"),
        ({"ranges": {"1": 1}}, {"x": ["text"]}, ValueError, "could not convert string to float"),
    ],
)
def test_bad_documents_and_payloads_raise_clear_errors(content, payload, error, text):
    with pytest.raises(error, match=text):
        loaded(content).check_violations(pd.DataFrame(payload))


def test_arguments_are_counted():
    constraint = NumericRangeConstraint()
    with pytest.raises(TypeError):
        NumericRangeConstraint(1)
    with pytest.raises(TypeError):
        constraint.learn_constraints(1)
    with pytest.raises(TypeError):
        constraint.to_json(1)
    with pytest.raises(TypeError, match="expected dict"):
        constraint.from_json([("id", "x")])


def test_result_frame_must_match_the_payload():
    constraint = loaded({"ranges": {"0": 1}})
    with pytest.raises(ValueError, match="one row per payload row"):
        constraint.check_violations(pd.DataFrame({"x": [1.0, 2.0]}), pd.DataFrame(index=[0]))
    with pytest.raises(TypeError, match="pandas.DataFrame"):
        constraint.check_violations({"x": [1.0]})
    marks = pd.DataFrame(index=[4, 5])
    flags, _ = constraint.check_violations(pd.DataFrame({"x": [0.5, 9.0]}, index=[4, 5]), marks)
    assert marks["nr"].dtype == bool and flags.index.tolist() == [4, 5]
