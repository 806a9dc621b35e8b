"""Column statistics: classification, skipping of over-diverse categorical
columns, registration order, progress bar and argument checks."""

import math

import numpy as np
import pandas as pd
import pytest

from service.core.constraints.constants import ColumnType
from service.core.constraints.entity import DataConstraintSet
from service.core.constraints.learner import ColStatsComputer

SKIP_MESSAGE = (
    "Skiping column '{}' from constraint learning process as it has large number of unique values. "
    "Please tweak 'categorical_unique_threshold' for more control on this."
)
THRESHOLD_MESSAGE = "Value of 'categorical_unique_threshold' should be be between 0 and 1."


def compute(frame, features, categorical, threshold=0.8, progress_bar=False):
    ctrset = DataConstraintSet()
    ColStatsComputer(ctrset, frame, features, categorical, progress_bar).compute_stats(threshold)
    return ctrset


class TestThreshold:
    @pytest.mark.parametrize("threshold", [0, -0.1, 1.5, math.nan])
    def test_out_of_range_is_refused_before_anything_is_registered(self, threshold):
        ctrset = DataConstraintSet()
        computer = ColStatsComputer(ctrset, pd.DataFrame({"a": [1, 2]}), ["a"], [], False)
        with pytest.raises(Exception) as raised:
            computer.compute_stats(threshold)
        assert type(raised.value) is Exception and str(raised.value) == THRESHOLD_MESSAGE
        assert ctrset.columns == {}

    def test_one_is_accepted_and_skips_nothing(self):
        frame = pd.DataFrame({"c": list("abcdefghij")})
        assert compute(frame, ["c"], ["c"], threshold=1).columns["c"].skip_learning is False

    @pytest.mark.parametrize("threshold", ["0.5", None, [0.5]])
    def test_unconvertible_threshold_is_a_type_error(self, threshold):
        computer = ColStatsComputer(DataConstraintSet(), pd.DataFrame({"a": [1]}), ["a"], [], False)
        with pytest.raises(TypeError):
            computer.compute_stats(threshold)


class TestClassification:
    @pytest.mark.parametrize("distinct, skipped", [(9, True), (8, False)])
    def test_over_diverse_categorical_column_is_skipped_with_its_message(self, capsys, distinct, skipped):
        frame = pd.DataFrame({"c": [str(i % distinct) for i in range(10)]})
        record = compute(frame, ["c"], ["c"]).columns["c"]
        assert (record.dtype, record.skip_learning) == (ColumnType.CATEGORICAL, skipped)
        assert capsys.readouterr().out == (SKIP_MESSAGE.format("c") + "\n" if skipped else "")

    def test_missing_value_counts_as_one_distinct_value(self, capsys):
        frame = pd.DataFrame({"c": list("abcdefgh") + [None, None]})  # 9 distinct of 10
        assert compute(frame, ["c"], ["c"]).columns["c"].skip_learning is True

    @pytest.mark.parametrize("rows, distinct, expected", [
        (100, 35, ColumnType.NUMERIC_DISCRETE),
        (100, 36, ColumnType.NUMERIC_CONTINUOUS),
        (10, 10, ColumnType.NUMERIC_DISCRETE),   # bound 15
        (1000, 50, ColumnType.NUMERIC_DISCRETE),
        (1000, 51, ColumnType.NUMERIC_CONTINUOUS),
        (1, 1, ColumnType.NUMERIC_CONTINUOUS),   # bound 0
    ])
    def test_discrete_bound_is_five_times_rounded_log2_of_rows(self, rows, distinct, expected):
        frame = pd.DataFrame({"x": np.arange(rows) % distinct * 1.5})
        assert compute(frame, ["x"], []).columns["x"].dtype is expected

    def test_records_follow_feature_order_and_only_features_are_registered(self):
        frame = pd.DataFrame({"b": [1.0, 2.0], "a": ["x", "y"], "extra": ["p", "q"]})
        ctrset = compute(frame, ["b", "a"], ["a", "extra"], threshold=1)
        assert list(ctrset.columns) == ["b", "a"]
        assert ctrset.columns["a"].value_counts.to_dict() == {"x": 1, "y": 1}

    def test_missing_feature_column_fails_and_keeps_earlier_records(self):
        ctrset = DataConstraintSet()
        computer = ColStatsComputer(ctrset, pd.DataFrame({"a": [1.0]}), ["a", "nope"], [], False)
        with pytest.raises(KeyError):
            computer.compute_stats()
        assert list(ctrset.columns) == ["a"]

    @pytest.mark.filterwarnings("ignore:divide by zero")
    def test_empty_frame_fails_on_the_infinite_logarithm(self):
        with pytest.raises(OverflowError):
            compute(pd.DataFrame({"x": pd.Series([], dtype=float)}), ["x"], [])


class TestArguments:
    @pytest.mark.parametrize("argument, value, got", [
        ("feature_columns", ("a",), "tuple"),
        ("feature_columns", None, "NoneType"),
        ("categorical_columns", "a", "str"),
    ])
    def test_column_lists_must_be_lists(self, argument, value, got):
        arguments = {"feature_columns": ["a"], "categorical_columns": [], argument: value}
        with pytest.raises(TypeError) as raised:
            ColStatsComputer(DataConstraintSet(), pd.DataFrame({"a": [1]}), arguments["feature_columns"],
                             arguments["categorical_columns"], False)
        assert str(raised.value) == "Argument '{}' has incorrect type (expected list, got {})".format(argument, got)

    def test_attributes_and_progress_flag_truth_value(self):
        frame = pd.DataFrame({"a": [1]})
        ctrset = DataConstraintSet()
        computer = ColStatsComputer(ctrset, frame, ["a"], [], "yes")
        assert computer.constraint_set is ctrset and computer.training_data is frame
        assert computer.progress_bar is True


class TestProgressBar:
    def test_bar_goes_to_standard_output_with_its_description_and_unit(self, capsys):
        frame = pd.DataFrame({"a": [1.0, 2.0], "b": ["x", "y"], "c": [3.0, 4.0]})
        compute(frame, ["a", "b", "c"], ["b"], threshold=1, progress_bar=True)
        captured = capsys.readouterr()
        assert "Computing feature stats...: 100%" in captured.out
        assert "3/3" in captured.out and "features/s" in captured.out
        assert captured.err == ""

    def test_disabled_bar_prints_nothing(self, capsys):
        compute(pd.DataFrame({"a": [1.0]}), ["a"], [], progress_bar=False)
        assert capsys.readouterr().out == ""
