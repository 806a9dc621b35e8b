"""Input the modules cannot work with gives a Python exception whose message
says what is wrong with it, not the host's internals (std::bad_cast, a
rounding error, a bare RuntimeError)."""

import numpy as np
import pandas as pd
import pytest

from service.core.constraints import util
from service.core.constraints.entity import DataConstraintSet
from service.core.constraints.manager import DataConstraintMgr

DUPLICATED = "The column '{}' appears more than once in the frame; its values are ambiguous."


def learn(frame, features, categorical):
    return DataConstraintMgr().learn_constraints(frame, features, categorical, False)


@pytest.fixture(scope="module")
def constraint_set():
    rng = np.random.default_rng(0)
    frame = pd.DataFrame({"a": rng.normal(size=200), "c": rng.choice(["x", "y"], 200)})
    loaded = DataConstraintSet()
    loaded.from_json(learn(frame, ["a", "c"], ["c"]).to_json())
    return loaded


@pytest.mark.parametrize("columns, twice", [(["a", "a", "c"], "a"), (["a", "c", "c"], "c")])
def test_a_column_name_held_twice(constraint_set, columns, twice):
    frame = pd.DataFrame([[1.0, 2.0, "x"] if twice == "a" else [1.0, "x", "y"]] * 40, columns=columns)
    with pytest.raises(ValueError, match=DUPLICATED.format(twice)):
        constraint_set.check_violations(frame)
    with pytest.raises(ValueError, match=DUPLICATED.format(twice)):
        learn(frame, ["a", "c"], ["c"])


@pytest.mark.filterwarnings("ignore:divide by zero")
def test_a_training_frame_without_rows():
    empty = pd.DataFrame({"a": pd.Series([], dtype=float), "c": pd.Series([], dtype=object)})
    with pytest.raises(OverflowError, match="The training data has no rows"):
        learn(empty, ["a", "c"], ["c"])


def test_a_distribution_whose_quantiles_cannot_be_computed():
    with pytest.raises(ValueError, match="the gamma quantile cannot be computed for these parameters"):
        util.distribution_bounds({"name": "gamma", "parameters": {"shape": 1e20, "scale": 5e-324}})
