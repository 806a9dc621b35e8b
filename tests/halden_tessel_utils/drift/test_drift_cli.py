"""The drift command line on small CSV files."""

import json
import subprocess
import sys

import pandas as pd
import pytest
from conftest import LABEL, small_frame

from halden_tessel_utils.drift.cli import main


@pytest.fixture
def csv_files(tmp_path):
    training = small_frame(rows=300)
    training.to_csv(tmp_path / "training.csv", index=False)
    payload = small_frame(rows=40, seed=9).drop(columns=[LABEL])
    payload.loc[:4, "colour"] = "purple"
    payload.loc[5:9, "x"] = 500.0
    payload.insert(0, "scoring_id", ["p{}".format(i) for i in range(len(payload))])
    payload.to_csv(tmp_path / "payload.csv", index=False)
    return tmp_path


def test_learn_then_check(csv_files, capsys):
    constraints = csv_files / "constraints.json"
    assert main(["learn", "--training", str(csv_files / "training.csv"), "--label", LABEL,
                 "--categorical", "colour,size", "--out", str(constraints), "--quiet"]) == 0
    document = json.loads(constraints.read_text())
    assert document["constraints"]
    assert LABEL not in [column["name"] for column in document["columns"]]
    assert "wrote {}".format(constraints) in capsys.readouterr().out

    results = csv_files / "results.csv"
    assert main(["check", "--constraints", str(constraints), "--payload", str(csv_files / "payload.csv"),
                 "--results-out", str(results), "--violations-out", str(csv_files / "violations.json")]) == 0
    printed = capsys.readouterr().out
    assert "Per-record explanations" in printed and "Per-constraint summary:" in printed
    assert "  scoring_id p0:" in printed
    assert "ZULDD9006E The colour feature value is unexpected." in printed
    marked = pd.read_csv(results)
    assert list(marked["scoring_id"]) == ["p{}".format(i) for i in range(40)]
    violations = json.loads((csv_files / "violations.json").read_text())
    assert set(marked.columns) - {"scoring_id"} == set(violations)


@pytest.mark.parametrize(
    "arguments, message",
    [
        (["--label", "nope"], "label column 'nope' is not in"),
        (["--label", LABEL, "--categorical", "shape"], "columns not in"),
        (["--label", LABEL, "--features", "x,y", "--categorical", "colour"], "categorical columns that are not features"),
    ],
)
def test_learn_refuses_unknown_columns(csv_files, arguments, message):
    with pytest.raises(SystemExit, match=message):
        main(["learn", "--training", str(csv_files / "training.csv"), "--out", str(csv_files / "c.json")] + arguments)


@pytest.mark.parametrize("command", [[], ["learn"], ["check"], ["demo"]])
def test_help(command):
    done = subprocess.run([sys.executable, "-m", "halden_tessel_utils.drift.cli", *command, "--help"],
                          capture_output=True, text=True, check=True)
    assert done.stdout.startswith("usage: python -m halden_tessel_utils.drift.cli")
