"""Batch drift tests: column profiles kept by learning and stored in the
constraint set's document, and the per-column tests of a payload with their
verdicts at small and at very large payloads."""

import json

import numpy as np
import pandas as pd
import pytest

from service.core.constraints import batch_drift
from service.core.constraints.entity import DataConstraintSet
from service.core.constraints.manager import DataConstraintMgr

RNG_SEED = 5


def make_frame(rows, rng, shift=0.0, scale=1.0, share_a=0.6):
    """Rows drawn alike; every 50th score is missing."""
    other = (1 - share_a) / 2
    frame = pd.DataFrame({
        "amount": rng.lognormal(3, 0.7, rows) * scale + shift,
        "score": rng.normal(50, 10, rows),
        "kind": rng.choice(["a", "b", "c"], rows, p=[share_a, other, other]),
    })
    frame.loc[::50, "score"] = np.nan
    return frame


@pytest.fixture(scope="module")
def learnt():
    rng = np.random.default_rng(RNG_SEED)
    train = make_frame(20_000, rng)
    return DataConstraintMgr().learn_constraints(train, ["amount", "score", "kind"], ["kind"], False), train


def verdicts(report):
    return {entry["column"]: entry["drift"] for entry in report["columns"]}


class TestProfiles:
    def test_numeric_and_categorical_profiles(self, learnt):
        constraint_set, train = learnt
        score = constraint_set.columns["score"].profile
        assert score["kind"] == "numeric"
        assert len(score["counts"]) == len(score["edges"]) + 2
        assert score["counts"][0] == 0 and score["counts"][-2] == 0  # below the minimum, above the maximum
        assert score["counts"][-1] == train["score"].isna().sum()
        assert sum(score["counts"]) == len(train)
        assert score["mean"] == pytest.approx(train["score"].mean())
        kind = constraint_set.columns["kind"].profile
        assert kind["values"] == train["kind"].value_counts().index.tolist()
        assert kind["counts"] == train["kind"].value_counts().tolist() + [0, 0]

    def test_many_categories_keep_the_most_frequent_by_name(self):
        frame = pd.DataFrame({"code": ["c{}".format(i % 80) for i in range(8000)] + ["c0"] * 100})
        constraint_set = DataConstraintMgr().learn_constraints(frame, ["code"], ["code"], False)
        profile = constraint_set.columns["code"].profile
        assert len(profile["values"]) == batch_drift.PROFILE_CATEGORIES and profile["values"][0] == "c0"
        assert profile["counts"][-2] == 30 * 100  # the 30 least frequent categories share one cell

    def test_profiles_survive_the_document_and_old_documents_still_load(self, learnt):
        constraint_set, train = learnt
        document = json.loads(json.dumps(constraint_set.to_json()))
        loaded = DataConstraintSet()
        loaded.from_json(document)
        payload = train.sample(500, random_state=1)
        assert loaded.check_drift(payload)["columns"] == constraint_set.check_drift(payload)["columns"]
        for column in document["columns"]:
            del column["profile"]
        old = DataConstraintSet()
        old.from_json(document)
        report = old.check_drift(payload)
        assert report["verdict"] == batch_drift.NOT_TESTED
        assert report["untested"] == ["amount", "score", "kind"]
        assert old.check_violations(payload)[1] == loaded.check_violations(payload)[1]


class TestVerdicts:
    @pytest.mark.parametrize("change, drifted", [
        ({}, set()),
        ({"scale": 1.5}, {"amount"}),
        ({"shift": 25.0}, {"amount"}),
        ({"share_a": 0.4}, {"kind"}),
    ])
    def test_payloads_of_two_hundred_records(self, learnt, change, drifted):
        constraint_set, _ = learnt
        payload = make_frame(200, np.random.default_rng(21), **change)
        report = constraint_set.check_drift(payload)
        assert {c for c, d in verdicts(report).items() if d} == drifted
        assert report["verdict"] == (batch_drift.DRIFT if drifted else batch_drift.NO_DRIFT)

    def test_a_million_clean_records_are_no_drift(self, learnt):
        constraint_set, _ = learnt
        report = constraint_set.check_drift(make_frame(1_000_000, np.random.default_rng(12)))
        assert report["verdict"] == batch_drift.NO_DRIFT, report["reason"]

    def test_a_tiny_change_in_a_million_records_is_significant_but_small(self, learnt):
        constraint_set, _ = learnt
        payload = make_frame(1_000_000, np.random.default_rng(13), share_a=0.62)
        entry = next(e for e in constraint_set.check_drift(payload)["columns"] if e["column"] == "kind")
        assert entry["significant"] and not entry["drift"]
        assert entry["finding"].startswith("a small change")

    def test_unseen_categories_and_missing_values_are_counted(self, learnt):
        constraint_set, _ = learnt
        payload = make_frame(300, np.random.default_rng(14))
        payload.loc[:39, "kind"] = "never seen"
        payload.loc[:99, "score"] = np.nan
        entries = {e["column"]: e for e in constraint_set.check_drift(payload)["columns"]}
        assert entries["kind"]["payload_counts"][-2] == 40 and entries["kind"]["drift"]
        assert entries["score"]["payload_counts"][-1] == payload["score"].isna().sum() and entries["score"]["drift"]

    def test_small_payloads_are_not_tested(self, learnt):
        constraint_set, _ = learnt
        report = constraint_set.check_drift(make_frame(batch_drift.MIN_RECORDS - 1, np.random.default_rng(1)))
        assert report["verdict"] == batch_drift.NOT_TESTED and report["columns"] == []

    def test_the_payload_is_not_changed(self, learnt):
        constraint_set, _ = learnt
        payload = make_frame(300, np.random.default_rng(2))
        before = payload.copy()
        constraint_set.check_drift(payload)
        pd.testing.assert_frame_equal(payload, before)

    @pytest.mark.parametrize("profile, error", [
        ({"kind": "numeric", "edges": "x", "counts": [1, 1]}, TypeError),
        ({"kind": "numeric", "edges": [2.0, 1.0], "counts": [1, 1, 1, 0]}, ValueError),
        ({"kind": "numeric", "edges": [1.0], "counts": [1, 1]}, ValueError),
        ({"kind": "categorical", "counts": [1, 0, 0]}, KeyError),
        ({"kind": "histogram", "counts": [1]}, ValueError),
        ({"kind": "numeric", "edges": [1.0], "counts": [1, -1, 0]}, ValueError),
    ])
    def test_damaged_profiles_raise_clear_errors(self, learnt, profile, error):
        constraint_set, _ = learnt
        column = constraint_set.columns["score"]
        saved, column.profile = column.profile, profile
        try:
            with pytest.raises(error):
                constraint_set.check_drift(make_frame(200, np.random.default_rng(3)).assign(kind=0))
        finally:
            column.profile = saved
