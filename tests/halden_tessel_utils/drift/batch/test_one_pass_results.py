"""The one-pass learner's result methods: partial statistics records of any
number of partitions, in any order, merged into constraints."""

import copy
import itertools
import json
import logging

import pandas as pd
import pytest

from halden_tessel_utils.drift.batch.constraints.quillmer import UnifiedConstraintLearner
from halden_tessel_utils.drift.batch.util.constraint_utils import get_constraint_id

LOGGER = "halden_tessel_utils.drift.batch.constraints.quillmer"


@pytest.fixture
def learner():
    return UnifiedConstraintLearner([], [], {}, [], {}, [], [])


def pellicot(bucket_column, counts):
    return {"pellicot": json.dumps([{bucket_column: float(i), "counts": n} for i, n in counts])}


def corbanel(source, target, ranges, is_integer=False):
    record = {"source_column": source, "ranges": ranges, "target_column": target}
    if is_integer is not None:
        record["is_integer"] = is_integer
    return {"corbanel": record}


def r(lower, upper, count):
    return {"min": lower, "max": upper, "count": count}


def as_json(constraints):
    return [c.to_json() for c in constraints]


# ---- numeric ranges ----------------------------------------------------

AGE_BUCKETS = {"age": [(10 * i, 10 * (i + 1)) for i in range(6)]}


def test_bucket_counts_add_up_in_ascending_order(learner, caplog):
    caplog.set_level(logging.INFO, logger=LOGGER)
    result = [pellicot("age_buckets", [(4, 1), (5, 2)]), corbanel("c", "age", {}),
              pellicot("age_buckets", [(3, 10), (2, 7)]), pellicot("age_buckets", [(3, 5)])]
    [constraint] = learner.get_pellicots(result, AGE_BUCKETS)
    assert constraint.columns == ["age"]
    assert constraint.id == get_constraint_id(constraint_name=constraint.name, columns=["age"])
    assert constraint.constraint_learned is True
    assert list(constraint.content["ranges"].items()) == [(20, 7), (30, 15), (40, 1), (50, 2)]
    assert "Processing constraint for column: age" in [m.getMessage() for m in caplog.records]


def test_a_column_without_bucket_counts_gets_no_constraint(learner, caplog):
    caplog.set_level(logging.INFO, logger=LOGGER)
    buckets = {"age": AGE_BUCKETS["age"], "income": [(0, 1)]}
    constraints = learner.get_pellicots([pellicot("age_buckets", [(0, 1)])], buckets)
    assert [c.columns for c in constraints] == [["age"]]
    assert any("income" in m.getMessage() for m in caplog.records)


def test_a_single_occupied_bucket_can_be_checked(learner):
    [constraint] = learner.get_pellicots([pellicot("age_buckets", [(2, 9)])], AGE_BUCKETS)
    payload = pd.DataFrame({"age": [25.0, 29.0, 45.0]})
    marks = pd.DataFrame({constraint.id: False}, index=payload.index)
    constraint._check_violations(payload, marks)
    assert marks[constraint.id].tolist() == [False, False, True]


def test_a_bucket_index_beyond_the_bucket_list_names_the_column(learner):
    with pytest.raises(IndexError, match="bucket index 6 of numeric column 'age' is outside its 6 buckets"):
        learner.get_pellicots([pellicot("age_buckets", [(6, 1)])], AGE_BUCKETS)


# ---- categorical distributions -----------------------------------------


class Categorical:
    def __init__(self, name, counts):
        self.name = name
        self.value_counts = counts


def test_categorical_distributions_from_value_counts(learner):
    columns = [Categorical("c", pd.Series([5, 3], index=pd.Index(["a", 3], dtype=object))),
               Categorical("e", pd.Series([], dtype="int64"))]
    first, empty = learner.get_categorical_distribution_constraint(columns)
    assert first.content["frequency_distribution"] == {"a": 5, "3": 3}
    assert first.columns == ["c"] and first.constraint_learned
    assert empty.content["frequency_distribution"] == {} and empty.constraint_learned


# ---- categorical-numeric ranges ------------------------------------------


@pytest.mark.parametrize("records, is_integer, expected", [
    # two partitions report one range: the counts add up before merging
    ([{"a": [r(0, 10, 4)]}, {"a": [r(0, 10, 6)]}], False, [r(0, 10, 10)]),
    # span 20, threshold 2: touching ranges merge
    ([{"a": [r(0, 10, 5), r(10, 20, 7)]}], False, [r(0, 20, 12)]),
    # 10 + 2 < 15: both stay
    ([{"a": [r(0, 10, 5), r(15, 20, 7)]}], False, [r(0, 10, 5), r(15, 20, 7)]),
    # span 25: an integer column uses threshold 3, a float one 2.5
    ([{"a": [r(0, 10, 5), r(13, 25, 7)]}], True, [r(0, 25, 12)]),
    ([{"a": [r(0, 10, 5), r(13, 25, 7)]}], False, [r(0, 10, 5), r(13, 25, 7)]),
    # of 1000 rows, a range of 5 is dropped and one of 6 kept
    ([{"a": [r(0, 1, 989), r(50, 51, 5), r(100, 101, 6)]}], False, [r(0, 1, 989), r(100, 101, 6)]),
])
def test_category_ranges_merge(learner, records, is_integer, expected):
    result = [corbanel("c", "v", ranges, is_integer) for ranges in records]
    [constraint] = learner.get_corbanels(result)
    assert constraint.content["ranges"] == {"a": expected}


def test_category_range_constraints_in_order_of_first_appearance(learner, caplog):
    caplog.set_level(logging.INFO, logger=LOGGER)
    result = [corbanel("c", "v", {"b": [r(0, 1, 1)]}), corbanel("d", "v", {}), corbanel("c", "v", {"a": [r(5, 6, 1)]})]
    first, second = learner.get_corbanels(result)
    assert (first.source_column, first.target_column, first.columns) == ("c", "v", ["c", "v"])
    assert list(first.content) == ["source_column", "target_column", "ranges"]
    assert list(first.content["ranges"]) == ["b", "a"]
    assert first.id == get_constraint_id(constraint_name=first.name, columns=["c", "v"])
    assert second.content["ranges"] == {} and second.constraint_learned
    assert "Processing constraint for columns: c, v" in [m.getMessage() for m in caplog.records]


def test_merging_leaves_the_records_unchanged(learner):
    result = [corbanel("c", "v", {"a": [r(0, 10, 4)]}), corbanel("c", "v", {"a": [r(0, 10, 6)], "b": [r(1, 2, 1)]})]
    before = copy.deepcopy(result)
    first = as_json(learner.get_corbanels(result))
    assert result == before
    assert as_json(learner.get_corbanels(result)) == first


def test_distinct_pairs_and_ranges_never_meet(learner):
    result = [corbanel("ab", "c", {"k": [r(1.5, 22, 1)]}), corbanel("a", "bc", {"k": [r(1.52, 2, 1)]}),
              corbanel("ab", "c", {"k": [r(1.52, 2, 1)]})]
    first, second = learner.get_corbanels(result)
    assert (first.columns, second.columns) == (["ab", "c"], ["a", "bc"])
    assert first.content["ranges"]["k"] == [r(1.5, 22.0, 2)]  # two ranges that overlap, merged
    assert second.content["ranges"]["k"] == [r(1.52, 2.0, 1)]


def test_a_category_seen_only_with_null_buckets_gets_no_ranges(learner):
    [constraint] = learner.get_corbanels([corbanel("c", "v", {"a": []}), corbanel("c", "v", {"a": []})])
    assert constraint.content["ranges"] == {"a": []}


def test_is_integer_comes_from_a_later_record_when_the_first_has_none(learner):
    ranges = {"a": [r(0, 10, 5), r(13, 25, 7)]}
    for first_flag, expected in [(None, [r(0, 25, 12)])]:
        result = [corbanel("c", "v", {}, first_flag), corbanel("c", "v", ranges, True)]
        [constraint] = learner.get_corbanels(result)
        assert constraint.content["ranges"]["a"] == expected
    # No record says: not an integer column (threshold 2.5).
    [constraint] = learner.get_corbanels([corbanel("c", "v", ranges, None)])
    assert constraint.content["ranges"]["a"] == [r(0, 10, 5), r(13, 25, 7)]


@pytest.mark.parametrize("record, error, message", [
    ({"corbanel": {"source_column": "c", "ranges": {}}}, KeyError, 'a "corbanel" record has no "target_column"'),
    ({"corbanel": {"source_column": "c", "target_column": "v", "ranges": {"a": [{"min": 0, "max": 1}]}}},
     KeyError, 'a "range" record has no "count"'),
    ({"corbanel": {"source_column": "c", "target_column": "v", "ranges": {"a": [r("x", 1, 1)]}}},
     TypeError, "a range's bound must be a number"),
    ("pellicot", TypeError, "a partial statistics record must be a dict"),
])
def test_malformed_records_raise_a_clear_error(learner, record, error, message):
    with pytest.raises(error, match=message):
        learner.get_corbanels([record])


# ---- categorical-categorical distributions --------------------------------


def kestiva(source_counts, target_counts, joint, rows, source="s", target="t"):
    return {"kestiva": {"source_column": source, "target_column": target, "src_unique_counts": source_counts,
                        "trgt_unique_counts": target_counts, "actual_joint_counts": joint, "row_count": rows}}


# N = 1000: E(s, t) = trunc(count(s) x count(t) x 0.1 / 1000); candidates need 2 < E < 20.
@pytest.mark.parametrize("source_count, target_count, actual, rare", [
    (100, 350, 0, True),    # E = 3, never seen together
    (100, 350, 3, False),   # actual equal to E
    (100, 350, 2, True),    # E - 1
    (100, 250, 0, False),   # E = 2
    (500, 410, 0, False),   # E = 20
])
def test_rare_combinations_between_the_bounds(learner, source_count, target_count, actual, rare):
    joint = {"p": {"q": actual} if actual else {}, "other": {"q": target_count - actual}}
    result = [kestiva({"p": source_count, "other": 1000 - source_count}, {"q": target_count}, joint, 1000)]
    constraints = learner.get_kestivas(result)
    if rare:
        [constraint] = constraints
        assert constraint.content["rare_combinations"] == [{"source_value": "p", "target_values": ["q"]}]
        assert constraint.columns == ["s", "t"] and constraint.constraint_learned
    else:
        assert constraints == []


def test_partitions_add_up_in_any_order(learner):
    # 600 + 400 rows; "p" only in the first partition, "u" only in the second.
    first = kestiva({"p": 100, "o": 500}, {"q": 300, "z": 200}, {"p": {}, "o": {"q": 300, "z": 200}}, 600)
    second = kestiva({"o": 400}, {"q": 50, "u": 350}, {"o": {"q": 50, "u": 350}}, 400)
    expected = [{"source_value": "p", "target_values": ["q", "u"]}]
    for order in itertools.permutations([first, second, corbanel("c", "v", {})]):
        [constraint] = learner.get_kestivas(list(order))
        assert constraint.content["rare_combinations"] == expected


def test_a_pair_without_rare_combinations_gets_no_constraint_and_no_log_line(learner, caplog):
    caplog.set_level(logging.INFO, logger=LOGGER)
    result = [kestiva({"a": 500, "b": 500}, {"x": 500, "y": 500},
                      {"a": {"x": 250, "y": 250}, "b": {"x": 250, "y": 250}}, 1000)]
    assert learner.get_kestivas(result) == []
    assert not any("Processing constraint" in m.getMessage() for m in caplog.records)


def test_pairs_with_the_same_joined_names_stay_apart(learner):
    record = kestiva({"p": 100, "o": 900}, {"q": 350, "w": 650}, {"p": {"w": 100}, "o": {"q": 350, "w": 550}}, 1000)
    other = copy.deepcopy(record)
    other["kestiva"].update(source_column="sa", target_column="")
    record["kestiva"].update(source_column="s", target_column="a")
    constraints = learner.get_kestivas([record, other])
    assert [c.columns for c in constraints] == [["s", "a"], ["sa", ""]]


# ---- partition summaries -------------------------------------------------


def test_a_partition_summary_learns_the_same_constraints(learner):
    from test_one_pass_partition import BUCKETS, config, random_rows

    one_pass = UnifiedConstraintLearner(**config())
    rows = random_rows(25000, 8)
    records, summary = one_pass(iter(rows)), one_pass.partition_summary(iter(rows))
    assert len(summary) == 2 + 4 + 2  # one per bucket column, categorical-numeric pair, categorical pair
    canonical = lambda cs: sorted(json.dumps(c.to_json(), sort_keys=True) for c in cs)  # noqa: E731
    assert canonical(one_pass.get_pellicots(summary, BUCKETS)) == canonical(one_pass.get_pellicots(records, BUCKETS))
    assert canonical(one_pass.get_corbanels(summary)) == canonical(one_pass.get_corbanels(records))
    assert canonical(one_pass.get_kestivas(summary)) == canonical(one_pass.get_kestivas(records))
    # Summaries of two halves merge like the records of the whole.
    halves = one_pass.partition_summary(iter(rows[:7000])) + one_pass.partition_summary(iter(rows[7000:]))
    assert canonical(one_pass.get_corbanels(halves)) == canonical(one_pass.get_corbanels(records))
