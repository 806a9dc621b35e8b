"""Drift explanations on real data sets: held-out records are rarely
flagged, and records with injected drift are flagged by the constraint that
explains their drift (the same measurement as benchmarks/drift_accuracy.py:
the diamonds, and the Titanic passengers for rare combinations, which the
diamonds do not hold on strong evidence)."""

import pytest

import drift_accuracy
from halden_tessel_utils.drift.datasets import load_reference_data


@pytest.fixture(scope="module")
def measured():
    return drift_accuracy.measure()


@pytest.fixture(scope="module")
def measured_titanic():
    return drift_accuracy.measure(load_reference_data)


def test_held_out_records_are_rarely_flagged(measured):
    _, per_type, any_share, _ = measured
    assert any_share <= 0.01, per_type


@pytest.mark.parametrize("data_set, kind", [
    ("measured", "shifted numeric column"),
    ("measured", "unseen categories"),
    ("measured", "category's values out of its ranges"),
    ("measured_titanic", "rare combinations made common"),
])
def test_drifted_records_are_explained(request, data_set, kind):
    records, explained, _ = request.getfixturevalue(data_set)[3][kind]
    assert records > 0
    assert explained >= 0.95
