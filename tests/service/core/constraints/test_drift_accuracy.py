"""Drift explanations on the reference data set: held-out records are rarely
flagged, and records with injected drift are flagged by the constraint that
explains their drift (the same measurement as benchmarks/drift_accuracy.py)."""

import pytest

import drift_accuracy


@pytest.fixture(scope="module")
def measured():
    return drift_accuracy.measure()


def test_held_out_records_are_rarely_flagged(measured):
    _, per_type, any_share, _ = measured
    assert any_share <= 0.01, per_type


@pytest.mark.parametrize("kind", [
    "shifted numeric column",
    "unseen categories",
    "category's values out of its ranges",
    "rare combinations made common",
])
def test_drifted_records_are_explained(measured, kind):
    records, explained, _ = measured[3][kind]
    assert records > 0
    assert explained >= 0.95
