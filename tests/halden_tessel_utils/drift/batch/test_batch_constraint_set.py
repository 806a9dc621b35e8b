import json
import uuid

import pandas as pd
import pytest

from halden_tessel_utils.drift.batch.constraints.categorical_distribution_constraint import CategoricalDistributionConstraint
from halden_tessel_utils.drift.batch.constraints.column import DataColumn
from halden_tessel_utils.drift.batch.constraints.corbanel import CategoricalNumericRangeConstraint
from halden_tessel_utils.drift.batch.constraints.entity import DataConstraintSet
from halden_tessel_utils.drift.batch.constraints.kestiva import CatCatDistributionConstraint
from halden_tessel_utils.drift.batch.constraints.pellicot import NumericRangeConstraint
from halden_tessel_utils.drift.batch.util.constants import ColumnType, ConstraintName

DOCS = {
    "range": {"name": "numeric_range_constraint", "id": "r1", "kind": "single_column", "columns": ["Age"],
              "content": {"ranges": {"0": 5, "10": 5}, "upper_bounds": {"0": 10, "10": 20}}},
    "unseen": {"name": "categorical_distribution_constraint", "id": "u1", "kind": "single_column", "columns": ["city"],
               "content": {"frequency_distribution": {"north": 7, "south": 3}}},
    "catcat": {"name": "catcat_distribution_constraint", "id": "c1", "kind": "two_column", "columns": ["city", "job"],
               "content": {"source_column": "city", "target_column": "job", "rare_combinations": [{"source_value": "north", "target_values": ["miner"]}]}},
    "catnum": {"name": "catnum_range_constraint", "id": "n1", "kind": "two_column", "columns": ["city", "Age"],
               "content": {"source_column": "city", "target_column": "Age", "ranges": {"north": [{"min": 0, "max": 10, "count": 5}], "south": [{"min": 10, "max": 20, "count": 5}]}}},
}
TYPES = {"range": NumericRangeConstraint, "unseen": CategoricalDistributionConstraint, "catcat": CatCatDistributionConstraint, "catnum": CategoricalNumericRangeConstraint}


def document(*names, version="0.02_batch", **extra):
    doc = {"id": "set-1", "version": version,
           "columns": [{"name": "Age", "dtype": "numeric_continuous", "splits": [0, 10, 20]},
                       {"name": "city", "dtype": "categorical", "value_counts": {"values": ["north", "south"], "counts": [7, 3]}}],
           "constraints": [json.loads(json.dumps(DOCS[n])) for n in names], "user_inputs": {"bucket_count": 2}}
    doc.update(extra)
    return doc


def loaded_set(*names):
    constraint_set = DataConstraintSet()
    constraint_set.from_json(document(*names))
    return constraint_set


def test_a_new_set():
    a, b = DataConstraintSet(), DataConstraintSet()
    assert isinstance(a.id, uuid.UUID) and a.id != b.id
    assert (a.version, a.columns, a.constraints, a.summary_stats, a.user_inputs) == ("0.02_batch", {}, {}, None, {})
    doc = a.to_json()
    assert list(doc) == ["id", "version", "columns", "constraints", "user_inputs"]
    assert doc == {"id": str(a.id), "version": "0.02_batch", "columns": [], "constraints": [], "user_inputs": {}}
    assert doc["user_inputs"] is a.user_inputs


def test_adding_and_deleting():
    constraint_set = DataConstraintSet()
    unlearnt = NumericRangeConstraint()
    constraint_set.add_ctr(unlearnt)
    assert constraint_set.constraints == {}
    first, second, other = (TYPES[n]() for n in ("range", "range", "unseen"))
    first.from_json(json.loads(json.dumps(DOCS["range"])))
    second.from_json(json.loads(json.dumps(DOCS["range"])))
    other.from_json(json.loads(json.dumps(DOCS["unseen"])))
    for constraint in (first, other, second):
        constraint_set.add_ctr(constraint)
    assert list(constraint_set.constraints) == ["r1", "u1"] and constraint_set.constraints["r1"] is second
    constraint_set.del_ctr("r1")
    assert list(constraint_set.constraints) == ["u1"]
    with pytest.raises(KeyError):
        constraint_set.del_ctr("r1")
    column = DataColumn("age", ColumnType.NUMERIC_CONTINUOUS)
    constraint_set.add_cl(column)
    assert constraint_set.columns == {"age": column}
    constraint_set.del_cl("age")
    with pytest.raises(KeyError):
        constraint_set.del_cl("age")


def test_lookups_by_kind_name_and_column():
    constraint_set = loaded_set("range", "unseen", "catcat", "catnum")
    assert list(constraint_set.single_column_constraints()) == ["r1", "u1"]
    assert list(constraint_set.two_column_constraints()) == ["c1", "n1"]
    assert list(constraint_set.get_pellicots()) == ["r1"]
    assert list(constraint_set.get_categorical_distribution_constraints()) == ["u1"]
    assert list(constraint_set.get_kestivas()) == ["c1"]
    assert list(constraint_set.get_corbanels()) == ["n1"]
    assert list(constraint_set.get_constraints_for_column("AGE")) == ["r1", "n1"]
    assert list(constraint_set.get_constraints_for_column("city")) == ["u1", "c1", "n1"]
    assert list(constraint_set.get_constraints_for_name(ConstraintName.CAT_NUM_RANGE_CONSTRAINT)) == ["n1"]
    assert constraint_set.get_constraints_for_name(ConstraintName.LUMIVAR) is None
    assert type(constraint_set.get_pellicots()) is dict and constraint_set.get_pellicots() is not constraint_set.constraints


def test_round_trip_keeps_ids_columns_and_order():
    constraint_set = loaded_set("catnum", "range", "catcat", "unseen")
    assert {name: type(c) for name, c in zip(["n1", "r1", "c1", "u1"], constraint_set.constraints.values())} == {
        "n1": CategoricalNumericRangeConstraint, "r1": NumericRangeConstraint, "c1": CatCatDistributionConstraint, "u1": CategoricalDistributionConstraint}
    again = DataConstraintSet()
    again.from_json(json.loads(json.dumps(constraint_set.to_json())))
    assert again.id == "set-1" and again.summary_stats is None and again.user_inputs == {"bucket_count": 2}
    assert list(again.constraints) == ["n1", "r1", "c1", "u1"]
    assert list(again.columns) == ["Age", "city"]
    assert again.columns["city"].value_counts.tolist() == [7, 3] and again.columns["Age"].splits == [0.0, 10.0, 20.0]
    assert again.to_json() == json.loads(json.dumps(constraint_set.to_json()))


def test_any_batch_version_is_accepted_and_kept():
    constraint_set = DataConstraintSet()
    constraint_set.from_json(document("range", version="0.01_batch"))
    assert constraint_set.version == "0.01_batch" and constraint_set.to_json()["version"] == "0.01_batch"


@pytest.mark.parametrize("doc, shown", [(document("range", version="0.01"), "0.01"), ({"columns": []}, "None"), (document(version=2), "2")])
def test_unsupported_versions_change_nothing(doc, shown):
    constraint_set = DataConstraintSet()
    before = constraint_set.to_json()
    with pytest.raises(Exception, match="^This version of constraints json - {} - is not supported.$".format(shown)) as raised:
        constraint_set.from_json(doc)
    assert type(raised.value) is Exception
    assert constraint_set.to_json() == before


def test_names_outside_the_four_are_skipped():
    doc = document("range", "unseen")
    doc["constraints"].insert(1, {"name": "numeric_distribution_constraint", "id": "d1", "columns": ["Age"], "content": {}})
    constraint_set = DataConstraintSet()
    constraint_set.from_json(doc)
    assert list(constraint_set.constraints) == ["r1", "u1"]


def test_a_failing_entry_keeps_what_was_loaded_before_it():
    doc = document("range", "unseen")
    doc["constraints"].insert(1, {"name": "no_such_constraint"})
    doc["columns"].append({"name": "bad", "dtype": "no_such_type"})
    constraint_set = DataConstraintSet()
    with pytest.raises(ValueError, match="no_such_type"):
        constraint_set.from_json(doc)
    assert constraint_set.id == "set-1" and constraint_set.user_inputs == {"bucket_count": 2}
    assert list(constraint_set.columns) == ["Age", "city"] and constraint_set.constraints == {}
    doc["columns"].pop()
    constraint_set = DataConstraintSet()
    with pytest.raises(ValueError, match="no_such_constraint"):
        constraint_set.from_json(doc)
    assert list(constraint_set.constraints) == ["r1"]


@pytest.mark.parametrize(
    "doc, error, text",
    [
        ("not a dict", TypeError, "expected dict"),
        (document(columns={"name": "x"}), TypeError, '"columns" must be a list'),
        (document(constraints=["range"]), TypeError, 'entry 0 of the constraint set\'s "constraints" must be a dict'),
        (document(constraints=[{"id": "x"}]), KeyError, 'has no "name"'),
        (document(columns=[{"dtype": "categorical"}]), KeyError, 'entry 0 of the constraint set.*"columns" has no "name"'),
        (document(constraints=[{"name": "numeric_range_constraint", "id": 5, "columns": ["a"], "content": {}}]), TypeError, '"id" must be a str'),
        (document(constraints=[{"name": "numeric_range_constraint", "id": "x", "columns": "a", "content": {}}]), TypeError, '"columns" must be a list'),
        (document(user_inputs=[1]), TypeError, "user_inputs"),
    ],
)
def test_malformed_documents_raise_clear_errors(doc, error, text):
    with pytest.raises(error, match=text):
        DataConstraintSet().from_json(doc)


def test_loading_adds_to_what_the_set_holds():
    constraint_set = loaded_set("range")
    constraint_set.from_json(document("unseen"))
    assert list(constraint_set.constraints) == ["r1", "u1"]


def test_a_constraint_without_json_stays_in_the_set_but_not_in_the_document():
    class Unwritten(NumericRangeConstraint):
        def to_json(self):
            return None

    constraint_set = loaded_set("unseen")
    hidden = Unwritten()
    hidden.from_json(json.loads(json.dumps(DOCS["range"])))
    constraint_set.add_ctr(hidden)
    assert list(constraint_set.constraints) == ["u1", "r1"]
    assert [c["id"] for c in constraint_set.to_json()["constraints"]] == ["u1"]


PAYLOAD = pd.DataFrame(
    {"scoring_id": ["p1", "p2", "p3", "p4", "p5"], "Age": [5.0, 50.0, 15.0, None, 12.0],
     "city": ["north", "south", "west", "north", "north"], "job": ["miner", "clerk", "clerk", "clerk", "clerk"]},
    index=[10, 11, 12, 13, 14],
)
EXPECTED = {
    "r1": [False, True, False, True, False],  # 50 beyond [-1, 21]; missing values lie in no range
    "u1": [False, False, True, False, False],
    "c1": [True, False, False, False, False],
    "n1": [False, True, False, False, True],  # north: [0, 10], south: [10, 20]
}


def test_the_whole_payload_in_one_call():
    constraint_set = loaded_set("range", "unseen", "catcat", "catnum")
    marks, violations = constraint_set.check_violations(PAYLOAD)
    assert list(marks.columns) == ["scoring_id", "r1", "u1", "c1", "n1"]
    assert marks.index.tolist() == PAYLOAD.index.tolist()
    assert {c: marks[c].tolist() for c in EXPECTED} == EXPECTED
    assert all(marks[c].dtype == bool for c in EXPECTED)
    assert list(violations) == ["r1", "u1", "c1", "n1"]
    assert [v["code"] for v in violations.values()] == ["ZULDD9003E", "ZULDD9006E", "ZULDD9001E", "ZULDD9005E"]
    assert violations["n1"]["message"] == "For the city feature the value of the Age feature is outside of its typical value ranges."
    clean, none = constraint_set.check_violations(PAYLOAD.iloc[[2 - 2]].assign(job="clerk"))
    assert none == {} and not clean[list(EXPECTED)].to_numpy().any()


def test_the_whole_payload_without_scoring_ids_and_with_missing_columns():
    constraint_set = loaded_set("range", "unseen")
    marks, _ = constraint_set.check_violations(PAYLOAD.drop(columns="scoring_id"))
    assert list(marks.columns) == ["r1", "u1"]
    with pytest.raises(KeyError, match="the payload has no column 'city'"):
        constraint_set.check_violations(PAYLOAD.drop(columns="city"))
    with pytest.raises(TypeError, match="pandas.DataFrame"):
        constraint_set.check_violations(PAYLOAD.to_dict())


def test_a_spark_payload_is_checked_partition_by_partition(spark):
    constraint_set = loaded_set("range", "unseen", "catcat", "catnum")
    frame = spark.createDataFrame(PAYLOAD.reset_index(drop=True)).repartition(3)
    marks = constraint_set.check_spark(frame)
    assert marks.columns == ["scoring_id", "r1", "u1", "c1", "n1"]
    rows = marks.toPandas().sort_values("scoring_id").reset_index(drop=True)
    assert {c: rows[c].tolist() for c in EXPECTED} == EXPECTED
    with pytest.raises(KeyError, match="'job'"):
        constraint_set.check_spark(frame.drop("job"))
