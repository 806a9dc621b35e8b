"""The base constraint: identity, JSON members, the check template and the
violation-message catalogue."""

import re

import numpy as np
import pandas as pd
import pytest

from service.core.constraints.constants import ConstraintKind, ConstraintName
from service.core.constraints.stelvane import DataConstraint

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")

MESSAGES = {
    "ZULDD9001E": "The values of the a and b features rarely occur together.",
    "ZULDD9002E": "The a feature value falls outside of the training data distribution.",
    "ZULDD9003E": "The a feature values are typically between the range of b.",
    "ZULDD9004E": "For the a feature the value of b feature falls outside of the training data distribution.",
    "ZULDD9005E": "For the a feature the value of the b feature is outside of its typical value ranges.",
    "ZULDD9006E": "The a feature value is unexpected.",
    "ZULDD9007E": (
        "The a and b feature values are causing a drop in accuracy. The a feature has a large "
        "impact on drift. The b feature has some impact on drift. The feature values are similar "
        "to those in the training data, but the model is known to provide incorrect predictions "
        "for similar transactions in the training data."
    ),
    "ZULDD9008E": (
        "Review the a and b feature values to determine why the model may be providing incorrect "
        "predictions. Supplement the training data with similar records with corrected "
        "predictions and retrain the model."
    ),
    "ZULDD9009E": (
        "The a and b feature values are unexpected compared to the training data. The feature "
        "values exhibit the following inconsistencies."
    ),
    "ZULDD9010E": (
        "These transactions are not causing drift so no action may be needed. Review the a and b "
        "features to determine why their values are not consistent with the training data. If a "
        "value is unexpected, a data entry or data processing problem may exist or the type of "
        "data the model is processing may be slowly changing."
    ),
}


class RecordingConstraint(DataConstraint):
    """A constraint written in Python on top of the base: flags values above a limit."""

    def __init__(self, limit=10):
        super().__init__(ConstraintName.LUMIVAR, ConstraintKind.SINGLE_COLUMN)
        self.columns = ["age"]
        self.limit = limit
        self.seen = []

    def _check_violations(self, payload, result_df):
        self.seen.append(payload.copy())
        bad = payload[payload["age"] > self.limit]
        if bad.empty:
            return {}
        result_df.loc[result_df["scoring_id"].isin(bad["scoring_id"]), self.id] = 1
        return self.get_violation_info("ZULDD9002E", self.columns)


def make_constraint():
    constraint = DataConstraint(ConstraintName.LUMIVAR, ConstraintKind.SINGLE_COLUMN)
    constraint.columns = ["age"]
    return constraint


class TestConstruction:
    def test_attributes_in_order_with_fresh_values(self):
        constraint = DataConstraint(ConstraintName.PELLICOT, ConstraintKind.TWO_COLUMN)
        assert list(vars(constraint)) == [
            "name", "id", "kind", "columns", "content", "constraint_learned",
        ]
        assert constraint.name is ConstraintName.PELLICOT
        assert constraint.kind is ConstraintKind.TWO_COLUMN
        assert UUID4.match(constraint.id)
        assert constraint.columns == [] and constraint.content == {}
        assert constraint.constraint_learned is False

    def test_defaults_are_none(self):
        constraint = DataConstraint()
        assert constraint.name is None and constraint.kind is None

    def test_same_name_different_ids(self):
        first = DataConstraint(ConstraintName.LUMIVAR)
        second = DataConstraint(ConstraintName.LUMIVAR)
        assert first.id != second.id

    def test_containers_are_not_shared(self):
        first, second = DataConstraint(), DataConstraint()
        first.columns.append("x")
        first.content["k"] = 1
        assert second.columns == [] and second.content == {}

    @pytest.mark.parametrize("method, args", [
        ("learn_constraints", ()),
        ("to_json", ()),
        ("_check_violations", (pd.DataFrame(), pd.DataFrame())),
    ])
    def test_abstract_operations_raise_bare_not_implemented(self, method, args):
        with pytest.raises(NotImplementedError) as caught:
            getattr(DataConstraint(), method)(*args)
        assert caught.value.args == ()


class TestFromJson:
    def test_adopts_id_kind_columns_content_and_keeps_name(self):
        constraint = DataConstraint(ConstraintName.LUMIVAR, ConstraintKind.SINGLE_COLUMN)
        result = constraint.from_json({
            "name": "catnum_range_constraint",
            "id": "stored-id",
            "kind": "two_column",
            "columns": ["a", "b"],
            "content": {"k": [1, 2]},
        })
        assert result is None
        assert constraint.id == "stored-id"
        assert constraint.kind is ConstraintKind.TWO_COLUMN
        assert constraint.columns == ["a", "b"]
        assert constraint.content == {"k": [1, 2]}
        assert constraint.constraint_learned is True
        assert constraint.name is ConstraintName.LUMIVAR

    def test_absent_members_are_stored_as_none(self):
        constraint = DataConstraint()
        constraint.from_json({"kind": "single_column"})
        assert (constraint.id, constraint.columns, constraint.content) == (None, None, None)

    @pytest.mark.parametrize("kind", [None, "three_column"])
    def test_bad_kind_fails_after_id_was_replaced(self, kind):
        constraint = DataConstraint()
        with pytest.raises(ValueError, match="is not a valid ConstraintKind"):
            constraint.from_json({"id": "new", "kind": kind})
        assert constraint.id == "new"
        assert constraint.constraint_learned is False

    @pytest.mark.parametrize("document", [None, ["id"], "text", 3])
    def test_non_mapping_is_refused(self, document):
        with pytest.raises(TypeError, match="Argument 'json_obj' has incorrect type"):
            DataConstraint().from_json(document)


class TestCheckTemplate:
    def test_rows_with_missing_values_are_dropped_before_the_check(self):
        constraint = RecordingConstraint(limit=10)
        payload = pd.DataFrame({"age": [5, np.nan, 50, np.nan], "scoring_id": [1, 2, 3, 4]})
        result = pd.DataFrame({"scoring_id": [1, 2, 3, 4]})
        info = constraint.check_violations(payload, result)
        assert list(info) == [constraint.id]
        assert constraint.seen[0]["scoring_id"].tolist() == [1, 3]
        assert result[constraint.id].tolist()[2] == 1
        assert result[constraint.id].isna().tolist() == [True, True, False, True]
        assert payload["age"].isna().sum() == 2  # the caller's payload is unchanged

    def test_missing_value_rows_are_never_marked(self):
        constraint = RecordingConstraint(limit=10)
        payload = pd.DataFrame({"age": [np.nan, 50.0], "other": [1, 1], "scoring_id": [7, 8]})
        result = pd.DataFrame({"scoring_id": [7, 8]})
        constraint.check_violations(payload, result)
        assert result[constraint.id].isna().tolist() == [True, False]

    def test_all_rows_missing_gives_empty_result_without_calling_the_check(self):
        constraint = RecordingConstraint()
        payload = pd.DataFrame({"age": [np.nan, None], "scoring_id": [1, 2]})
        result = pd.DataFrame({"scoring_id": [1, 2]})
        assert constraint.check_violations(payload, result) == {}
        assert constraint.seen == []
        assert list(result.columns) == ["scoring_id"]

    def test_empty_payload(self):
        constraint = RecordingConstraint()
        payload = pd.DataFrame({"age": pd.Series([], dtype=float), "scoring_id": []})
        assert constraint.check_violations(payload, pd.DataFrame({"scoring_id": []})) == {}

    def test_payload_without_a_constrained_column_fails_with_key_error(self):
        with pytest.raises(KeyError):
            RecordingConstraint().check_violations(pd.DataFrame({"x": [1]}), pd.DataFrame())

    def test_preprocess_is_reachable_under_its_mangled_name(self):
        constraint = make_constraint()
        payload = pd.DataFrame({"age": [1, None, 3], "b": [None, 2, 3]})
        reduced = constraint._DataConstraint__preprocess(payload)
        assert reduced.index.tolist() == [0, 2]
        assert len(payload) == 3

    def test_subclass_may_replace_the_preprocessing(self):
        class KeepEverything(RecordingConstraint):
            def _DataConstraint__preprocess(self, payload):
                return payload

        constraint = KeepEverything()
        payload = pd.DataFrame({"age": [np.nan], "scoring_id": [1]})
        constraint.check_violations(payload, pd.DataFrame({"scoring_id": [1]}))
        assert len(constraint.seen) == 1


class TestViolationInfo:
    def test_record_for_one_column(self):
        constraint = make_constraint()
        info = constraint.get_violation_info("ZULDD9002E", ["age"])
        assert info == {
            constraint.id: {
                "name": "numeric_distribution_constraint",
                "code": "ZULDD9002E",
                "parameters": ["age"],
                "columns": ["age"],
                "message": "The age feature value falls outside of the training data distribution.",
            }
        }
        assert list(info[constraint.id]) == ["name", "code", "parameters", "columns", "message"]

    @pytest.mark.parametrize("code, message", sorted(MESSAGES.items()))
    def test_catalogue(self, code, message):
        info = make_constraint().get_violation_info(code, ["a", "b", "ignored"])
        assert next(iter(info.values()))["message"] == message

    def test_repeated_placeholders(self):
        info = make_constraint().get_violation_info("ZULDD9007E", ["AGE", "INCOME"])
        message = next(iter(info.values()))["message"]
        assert message.count("AGE") == 2 and message.count("INCOME") == 2

    def test_parameters_are_formatted_as_text(self):
        record = next(iter(make_constraint().get_violation_info("ZULDD9003E", ["age", [1, 2]]).values()))
        assert record["message"] == "The age feature values are typically between the range of [1, 2]."

    class TextCode(str):
        pass

    class ListParameters(list):
        pass

    @pytest.mark.parametrize("code, parameters, argument, expected, got", [
        ("ZULDD9002E", ("age",), "parameters", "list", "tuple"),
        ("ZULDD9002E", None, "parameters", "list", "NoneType"),
        ("ZULDD9002E", ListParameters(["age"]), "parameters", "list", "ListParameters"),
        (None, ["age"], "code", "str", "NoneType"),
        (9002, ["age"], "code", "str", "int"),
        (TextCode("ZULDD9002E"), ["age"], "code", "str", "TextCode"),
    ])
    def test_exact_types_are_required(self, code, parameters, argument, expected, got):
        with pytest.raises(TypeError) as caught:
            make_constraint().get_violation_info(code, parameters)
        assert str(caught.value) == (
            "Argument '{}' has incorrect type (expected {}, got {})".format(argument, expected, got)
        )

    def test_unknown_code_raises_attribute_error(self):
        with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'format'"):
            make_constraint().get_violation_info("ZULDD0000E", ["age"])

    def test_too_few_parameters_raise_index_error(self):
        with pytest.raises(IndexError):
            make_constraint().get_violation_info("ZULDD9001E", ["only-one"])

    def test_keyword_arguments(self):
        info = make_constraint().get_violation_info(code="ZULDD9006E", parameters=["age"])
        assert next(iter(info.values()))["code"] == "ZULDD9006E"


class TestCheckingInPlace:
    """A check declared to pass over missing values runs on the payload itself;
    any other check gets the payload without incomplete rows."""

    class InPlace(RecordingConstraint):
        _missing_values_never_violate = True

        def _check_violations(self, payload, result_df):
            self.seen.append(payload)
            return {}

    def test_declared_check_receives_the_payload_itself(self):
        constraint = self.InPlace()
        payload = pd.DataFrame({"age": [1.0, np.nan], "scoring_id": [1, 2]})
        constraint.check_violations(payload, pd.DataFrame({"scoring_id": [1, 2]}))
        assert constraint.seen[0] is payload

    def test_a_subclass_that_replaces_the_check_gets_the_template(self):
        class Replaced(self.InPlace):
            def _check_violations(self, payload, result_df):
                self.seen.append(payload)
                return {}

        constraint = Replaced()
        payload = pd.DataFrame({"age": [1.0, np.nan], "scoring_id": [1, 2]})
        constraint.check_violations(payload, pd.DataFrame({"scoring_id": [1, 2]}))
        assert constraint.seen[0] is not payload and len(constraint.seen[0]) == 1

    def test_replaced_row_filtering_disables_it(self):
        class Filtered(self.InPlace):
            def _DataConstraint__preprocess(self, payload):
                return payload.iloc[:1]

        constraint = Filtered()
        payload = pd.DataFrame({"age": [1.0, 2.0], "scoring_id": [1, 2]})
        constraint.check_violations(payload, pd.DataFrame({"scoring_id": [1, 2]}))
        assert len(constraint.seen[0]) == 1

    def test_the_template_decides_when_the_direct_run_fails(self):
        from service.core.constraints.corbanel import CategoricalNumericRangeConstraint

        constraint = CategoricalNumericRangeConstraint()
        constraint.from_json({
            "id": "i", "kind": "two_column", "columns": ["cat", "num"],
            "content": {"source_column": "cat", "target_column": "num",
                        "ranges": {"1.5": [{"min": 0, "max": 1}]}},
        })
        # Every row misses a value: the key never needs converting, so no error.
        payload = pd.DataFrame({"cat": [1, 2], "num": [np.nan, np.nan], "scoring_id": [1, 2]})
        assert constraint.check_violations(payload, pd.DataFrame({"scoring_id": [1, 2]})) == {}
        assert DataConstraint._missing_values_never_violate is False
        assert CategoricalNumericRangeConstraint._missing_values_never_violate is True
