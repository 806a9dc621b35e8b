"""Fuzzers of the constraint types: any document loads or fails with a Python
exception; checks of adversarial payloads mark what the pandas reading of
the content marks; learners on odd frames learn or fail cleanly, and what
they learn checks the same after a JSON round trip. Brief in the test
command; `--hypothesis-profile=fuzz` runs them longer (see the README)."""

import json

import numpy as np
import pandas as pd
from hypothesis import given
from hypothesis import strategies as st

import pandas_reference as reference
from service.core.constraints.categorical_distribution_constraint import CategoricalDistributionConstraint
from service.core.constraints.catnum_distribution_constraint import CategoricalNumericDistributionConstraint
from service.core.constraints.corbanel import CategoricalNumericRangeConstraint
from service.core.constraints.entity import DataConstraintSet
from service.core.constraints.kestiva import CatCatDistributionConstraint
from service.core.constraints.lumivar import NumericDistributionConstraint
from service.core.constraints.manager import DataConstraintMgr
from service.core.constraints.pellicot import NumericRangeConstraint

TYPES = [CategoricalNumericRangeConstraint, NumericDistributionConstraint, CategoricalDistributionConstraint,
         CategoricalNumericDistributionConstraint, CatCatDistributionConstraint, NumericRangeConstraint]
# What a malformed document may raise; anything else (SystemError, a bare
# RuntimeError from C++) is a fault.
CLEAN_ERRORS = (TypeError, ValueError, KeyError, IndexError, AttributeError, OverflowError)
U64_MAX = 2**64 - 1

# ---- values -------------------------------------------------------------------

KEYS = st.one_of(
    st.booleans(),
    st.sampled_from([0, 1, -1, 2, 2**63 - 1, 2**63, U64_MAX, 2**64, -(2**63) - 1]),
    st.integers(-3, 3),
    st.sampled_from([0.0, -0.0, 0.5, 1.0, 1.5, -0.5, float("inf"), float("-inf"), float("nan"), 1e300]),
    st.sampled_from(["a", "b", "", "1", "1.0", "1.5", "true", "false", "01", "Infinity", "é"]),
    st.none(),
)
JSON_SCALARS = st.one_of(st.none(), st.booleans(), st.integers(-(2**70), 2**70),
                         st.floats(allow_nan=True, allow_infinity=True), st.text(max_size=6))
JSON_VALUES = st.recursive(
    JSON_SCALARS,
    lambda inner: st.lists(inner, max_size=3) | st.dictionaries(st.text(max_size=6), inner, max_size=3),
    max_leaves=12,
)
COLUMN_NAMES = st.sampled_from(["s", "t", "x", "absent"])


@st.composite
def payload_columns(draw, size):
    """A column of `size` values of one of the dtypes a payload may have."""
    kind = draw(st.sampled_from(["int64", "uint64", "float64", "bool", "object", "category", "Int64",
                                 "string", "text"]))
    if kind in ("int64", "Int64"):
        values = draw(st.lists(st.sampled_from([0, 1, -1, 2, 3, 2**63 - 1]), min_size=size, max_size=size))
    elif kind == "uint64":
        values = draw(st.lists(st.sampled_from([0, 1, 2, 2**63, U64_MAX]), min_size=size, max_size=size))
    elif kind == "float64":
        values = draw(st.lists(st.sampled_from([0.0, -0.0, 0.5, 1.0, 1.5, np.nan, np.inf]),
                               min_size=size, max_size=size))
    elif kind == "bool":
        values = draw(st.lists(st.booleans(), min_size=size, max_size=size))
    elif kind in ("string", "text"):
        values = draw(st.lists(st.sampled_from(["a", "b", "1", "true", "1.5"]), min_size=size, max_size=size))
    elif kind == "category":  # categories of one type, numbers or texts
        pool = draw(st.sampled_from([[0, 1, 2], [0.5, 1.0], ["a", "1", "true"]]))
        values = draw(st.lists(st.sampled_from(pool + [None]), min_size=size, max_size=size))
    else:  # mixed Python values
        values = draw(st.lists(st.sampled_from([0, 1, True, 1.5, "a", "1", "true", None]),
                               min_size=size, max_size=size))
    if kind == "Int64" and size:
        values[draw(st.integers(0, size - 1))] = None
    return pd.Series(values, dtype={"text": object, "object": object}.get(kind, kind))


@st.composite
def payloads(draw, columns=("s", "t")):
    size = draw(st.integers(0, 8))
    frame = pd.DataFrame({name: draw(payload_columns(size)) for name in columns})
    frame["x"] = draw(st.lists(st.sampled_from([0.0, 5.0, -5.0, np.nan, np.inf]), min_size=size, max_size=size))
    frame["scoring_id"] = range(size)
    return frame


def outcome(constraint, payload):
    """The violation info and marked rows of a check, or the error's type."""
    result = pd.DataFrame({"scoring_id": payload["scoring_id"]})
    try:
        info = constraint.check_violations(payload, result)
    except CLEAN_ERRORS as error:
        return type(error)
    return info, result


def same(ours, theirs):
    if isinstance(ours, type) or isinstance(theirs, type):
        return ours is theirs
    (info, result), (expected_info, expected_result) = ours, theirs
    marked = result.get("c", pd.Series(np.nan, index=result.index)).eq(1).tolist()
    expected = expected_result.get("c", pd.Series(np.nan, index=result.index)).eq(1).tolist()
    return info == expected_info and marked == expected


def loaded(cls, columns, content):
    constraint = cls()
    constraint.from_json({"name": "x", "id": "c", "kind": "two_column", "columns": columns, "content": content})
    return constraint


# ---- any document ------------------------------------------------------------

@given(cls=st.sampled_from(TYPES), columns=st.one_of(st.lists(COLUMN_NAMES, max_size=3), JSON_VALUES),
       content=st.one_of(JSON_VALUES, st.dictionaries(
           st.sampled_from(["source_column", "target_column", "ranges", "categories", "counts", "distribution",
                            "distributions", "rare_combinations"]),
           st.one_of(COLUMN_NAMES, JSON_VALUES), max_size=5)),
       payload=payloads(("s", "t")))
def test_any_document_loads_and_checks_or_fails_cleanly(cls, columns, content, payload):
    constraint = cls()
    try:
        constraint.from_json({"name": "x", "id": "c", "kind": "two_column", "columns": columns,
                              "content": content})
    except CLEAN_ERRORS:
        return
    outcome(constraint, payload)


@given(document=JSON_VALUES, payload=payloads(("s", "t")))
def test_any_constraint_set_document_loads_or_fails_cleanly(document, payload):
    constraint_set = DataConstraintSet()
    try:
        constraint_set.from_json(document)
        constraint_set.check_violations(payload)
    except (CLEAN_ERRORS + (Exception,)) as error:
        assert not isinstance(error, (SystemError, RuntimeError)), error


# ---- checks against the pandas reading of the content ---------------------------

@given(keys=st.lists(KEYS, max_size=5), payload=payloads(("s",)))
def test_unseen_values_as_pandas_reads_them(keys, payload):
    constraint = loaded(CategoricalDistributionConstraint, ["s"], {"categories": keys, "counts": [1] * len(keys)})
    assert same(outcome(constraint, payload), reference_outcome(reference.check_unseen, constraint, payload))


@given(keys=st.lists(KEYS, max_size=4), bounds=st.lists(st.sampled_from([-1.0, 0.0, 1.0, np.nan]), min_size=8,
                                                        max_size=8),
       payload=payloads(("s",)))
def test_category_intervals_as_pandas_reads_them(keys, bounds, payload):
    distributions = [{"category": key, "distribution": {"name": "uniform", "parameters": {"low": 0, "high": 1},
                                                        "lower": min(lo, hi), "upper": max(lo, hi)}}
                     for key, lo, hi in zip(keys, bounds[::2], bounds[1::2])]
    constraint = loaded(CategoricalNumericDistributionConstraint, ["s", "x"],
                        {"source_column": "s", "target_column": "x", "distributions": distributions})
    assert same(outcome(constraint, payload),
                reference_outcome(reference.check_category_intervals, constraint, payload))


@given(sources=st.lists(KEYS, max_size=3), targets=st.lists(st.lists(KEYS, max_size=3), min_size=3, max_size=3),
       payload=payloads(("s", "t")))
def test_rare_combinations_as_pandas_reads_them(sources, targets, payload):
    combinations = [{"source_value": s, "target_values": t} for s, t in zip(sources, targets)]
    constraint = loaded(CatCatDistributionConstraint, ["s", "t"],
                        {"source_column": "s", "target_column": "t", "rare_combinations": combinations})
    assert same(outcome(constraint, payload),
                reference_outcome(reference.check_rare_combinations, constraint, payload))


@given(keys=st.lists(KEYS.filter(lambda k: k is not None), max_size=4),
       ranges=st.lists(st.lists(st.sampled_from([(0.0, 1.0), (-1.0, -1.0), (2.0, 9.0)]), max_size=2),
                       min_size=4, max_size=4),
       through_json=st.booleans(), payload=payloads(("s",)))
def test_category_ranges_as_pandas_reads_them(keys, ranges, through_json, payload):
    stored = {key: [{"min": lo, "max": hi} for lo, hi in r] for key, r in zip(keys, ranges)}
    if through_json:
        stored = json.loads(json.dumps(stored))
    constraint = loaded(CategoricalNumericRangeConstraint, ["s", "x"],
                        {"source_column": "s", "target_column": "x", "ranges": stored})
    constraint.source_column, constraint.target_column = "s", "x"
    assert same(outcome(constraint, payload),
                reference_outcome(reference.check_categorical_numeric_range, constraint, payload))


def reference_outcome(check, constraint, payload):
    result = pd.DataFrame({"scoring_id": payload["scoring_id"]})
    try:
        return check(constraint, payload, result), result
    except CLEAN_ERRORS as error:
        return type(error)


# ---- learners on odd frames ------------------------------------------------------

@st.composite
def training_frames(draw):
    size = draw(st.integers(0, 40))
    names = draw(st.lists(st.sampled_from(["a", "b", "c"]), min_size=1, max_size=3, unique=True))
    return pd.DataFrame({name: draw(payload_columns(size)) for name in names})


@given(frame=training_frames(), categorical=st.sets(st.sampled_from(["a", "b", "c"])))
def test_learners_on_odd_frames(frame, categorical):
    features = list(frame.columns)
    try:
        learnt = DataConstraintMgr().learn_constraints(frame, features, [c for c in features if c in categorical],
                                                       True)
    except CLEAN_ERRORS:
        return
    document = learnt.to_json()
    again = DataConstraintSet()
    again.from_json(json.loads(json.dumps(document)))
    payload = frame.assign(scoring_id=range(len(frame)))
    checks = []
    for constraint_set in (learnt, again):
        try:
            checks.append(constraint_set.check_violations(payload))
        except CLEAN_ERRORS as error:
            checks.append(type(error))
    if not isinstance(checks[0], type):
        (ours, info), (theirs, info_again) = checks
        pd.testing.assert_frame_equal(ours, theirs)
        assert info.keys() == info_again.keys()
    else:
        assert checks[0] is checks[1]
