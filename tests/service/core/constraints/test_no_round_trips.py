"""Learning and checking a compiled constraint type runs no Python function
of the library between the public call and the engine: the Python frames
entered during the call are recorded and none may belong to the library
beyond the public call itself."""

import os
import sys
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import halden_tessel_utils
import service
from service.core.constraints import util
from service.core.constraints.column import DataColumn
from service.core.constraints.constants import ColumnType
from service.core.constraints.corbanel import CategoricalNumericRangeConstraint
from service.core.constraints.entity import DataConstraintSet
from service.core.constraints.lumivar import NumericDistributionConstraint

LIBRARY_FOLDERS = tuple(
    str(Path(folder).resolve()) + os.sep for package in (service, halden_tessel_utils) for folder in package.__path__
)


def library_frames(call):
    """The library's Python functions entered while `call` runs, as "file:function"."""
    entered = []

    def record(frame, event, arg):
        if event == "call":
            path = str(Path(frame.f_code.co_filename).resolve())
            if path.startswith(LIBRARY_FOLDERS):
                entered.append("{}:{}".format(Path(path).name, frame.f_code.co_qualname))

    sys.setprofile(record)
    try:
        call()
    finally:
        sys.setprofile(None)
    return entered


@pytest.fixture(scope="module")
def training():
    rng = np.random.default_rng(5)
    return pd.DataFrame({
        "region": rng.choice(["north", "south", "east"], 3000),
        "income": rng.normal(50, 10, 3000),
    })


@pytest.fixture(scope="module")
def records(training):
    return {
        "region": DataColumn("region", ColumnType.CATEGORICAL).compute_stats(training),
        "income": DataColumn("income", ColumnType.NUMERIC_CONTINUOUS).compute_stats(training),
    }


def payload_with_violations(ids):
    payload = pd.DataFrame({"region": ["north", "south", "east", "west"] * 25, "income": np.linspace(-500, 500, 100)})
    return payload.assign(scoring_id=ids(len(payload)))


ID_KINDS = {
    "integer ids": lambda n: np.arange(n),
    "text ids": lambda n: [f"tx-{i:04d}" for i in range(n)],
}


@pytest.fixture(scope="module")
def learnt(training, records):
    distribution = NumericDistributionConstraint()
    distribution.learn_constraints(records["income"], training)
    ranges = CategoricalNumericRangeConstraint()
    ranges.learn_constraints(source_column=records["region"], target_column=records["income"], training_data=training)
    return distribution, ranges


def test_learning_enters_no_library_function(training, records):
    distribution = NumericDistributionConstraint()
    ranges = CategoricalNumericRangeConstraint()
    calls = [
        lambda: distribution.learn_constraints(records["income"], training),
        lambda: ranges.learn_constraints(
            source_column=records["region"], target_column=records["income"], training_data=training
        ),
    ]
    for call in calls:
        assert library_frames(call) == []
    assert distribution.constraint_learned and ranges.constraint_learned


@pytest.mark.parametrize("ids", ID_KINDS.values(), ids=ID_KINDS.keys())
def test_checking_enters_no_library_function(learnt, ids):
    payload = payload_with_violations(ids)
    for constraint in learnt:
        result = pd.DataFrame({"scoring_id": payload["scoring_id"]})
        info = {}
        assert library_frames(lambda: info.update(constraint.check_violations(payload, result))) == []
        assert list(info) == [constraint.id]


@pytest.mark.parametrize("ids", ID_KINDS.values(), ids=ID_KINDS.keys())
def test_the_set_check_enters_only_its_own_methods(learnt, ids):
    ctrset = DataConstraintSet()
    for constraint in learnt:
        ctrset.add_ctr(constraint)
    outcome = []
    frames = library_frames(lambda: outcome.append(ctrset.check_violations(payload_with_violations(ids))))
    assert frames[0] == "entity.py:DataConstraintSet.check_violations"
    assert set(frames) == {"entity.py:DataConstraintSet.check_violations",
                           "entity.py:DataConstraintSet.learned_constraints"}
    assert list(outcome[0][1]) == [c.id for c in learnt]


@pytest.mark.parametrize("call", [
    lambda: util.get_best_distribution(pd.Series([1.0, 2.0, 4.0, 3.0])),
    lambda: util.remove_outliers(pd.Series([1.0, 100.0]), {"25": 1.0, "75": 2.0}),
    lambda: util.is_distribution_outlier(3.0, {"name": "normal", "parameters": {"mean": 0.0, "std": 1.0}}),
    lambda: util.get_numeric_ranges(data=pd.Series([1.0, 2.0, 40.0])),
    lambda: util.check_user_override(column_names=["a"], constraint_kind="single_column", user_overrides=[]),
], ids=["get_best_distribution", "remove_outliers", "is_distribution_outlier", "get_numeric_ranges",
        "check_user_override"])
def test_the_helpers_are_compiled(call):
    assert library_frames(call) == []
