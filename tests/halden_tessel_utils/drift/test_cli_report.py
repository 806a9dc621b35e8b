"""`check --report drift.html` writes the HTML drift report."""

from halden_tessel_utils.drift import cli
from halden_tessel_utils.drift.datasets import load_reference_data


def test_check_writes_the_report(tmp_path, capsys):
    frame, features, categorical, label = load_reference_data()
    training = frame.sample(frac=0.7, random_state=0)
    payload = frame.drop(training.index)
    payload["age"] = payload["age"] + 15
    payload["fare"] = payload["fare"].astype(object)
    payload.loc[payload.index[:3], "fare"] = "n/a"  # cells that are not numbers are left out
    training.to_csv(tmp_path / "training.csv", index=False)
    payload.to_csv(tmp_path / "payload.csv", index=False)
    constraints, report = tmp_path / "constraints.json", tmp_path / "drift.html"
    cli.main(["learn", "--training", str(tmp_path / "training.csv"), "--label", label,
              "--categorical", ",".join(categorical), "--out", str(constraints), "--quiet"])
    cli.main(["check", "--constraints", str(constraints), "--payload", str(tmp_path / "payload.csv"),
              "--report", str(report), "--quiet"])
    text = report.read_text(encoding="utf8")
    assert text.startswith("<!DOCTYPE html>") and 'class="verdict drift"' in text
    assert "drift in 1 of 7 columns: age" in text
