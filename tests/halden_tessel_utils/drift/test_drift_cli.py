"""The drift command line on small CSV files: learning, checking, the
evidence in the explanations, exit statuses and the installed command."""

import json
import os
import shutil
import stat
import subprocess
import sys
from pathlib import Path

import numpy as np
import pandas as pd
import pytest
from conftest import LABEL, small_frame

from halden_tessel_utils.drift.cli import main

COMMAND = Path(sys.executable).with_name("halden-tessel")


@pytest.fixture(scope="module")
def learnt(tmp_path_factory):
    """A training file, its constraints document (learnt once) and a payload with
    unseen colours (rows 0-4), x far beyond its range (rows 5-9) and one bad x cell (row 12)."""
    folder = tmp_path_factory.mktemp("cli")
    small_frame(rows=300).to_csv(folder / "training.csv", index=False)
    payload = small_frame(rows=40, seed=9).drop(columns=[LABEL])
    payload.loc[:4, "colour"] = "purple"
    payload.loc[5:9, "x"] = 500.0
    payload.insert(0, "scoring_id", ["p{}".format(i) for i in range(len(payload))])
    payload.to_csv(folder / "payload.csv", index=False)
    damaged = payload.astype({"x": object})
    damaged.loc[12, "x"] = "n/a "
    damaged.to_csv(folder / "damaged.csv", index=False)
    assert main(["learn", "--training", str(folder / "training.csv"), "--label", LABEL,
                 "--categorical", "colour,size", "--out", str(folder / "constraints.json"), "--quiet"]) == 0
    return folder


def check(folder, payload="payload.csv", *options):
    return main(["check", "--constraints", str(folder / "constraints.json"), "--payload", str(folder / payload),
                 "--quiet", *options])


def test_learn_prints_the_classification_counts_and_baseline(tmp_path, capsys):
    training = small_frame(rows=300)
    training["rooms"] = np.random.default_rng(1).integers(1, 6, len(training))
    training.to_csv(tmp_path / "training.csv", index=False)
    out = tmp_path / "constraints.json"
    arguments = ["learn", "--training", str(tmp_path / "training.csv"), "--label", LABEL, "--categorical", "colour",
                 "--out", str(out)]

    assert main(arguments + ["--quiet"]) == 0
    printed = capsys.readouterr()
    assert "rooms   numeric_discrete: few distinct values, learnt as categories (--numeric rooms" in printed.out
    assert "  x       numeric_continuous" in printed.out
    assert "size    categorical" in printed.out  # a text column not named in --categorical
    assert "notice: text columns size are learnt as categorical" in printed.err
    assert "Training baseline: 0 of 300 training records violate at least one constraint." in printed.out
    assert "Wrote {}".format(out) in printed.out
    document = json.loads(out.read_text())
    assert document["baseline"] == {"records": 300, "violating": 0, "columns": {}}
    assert LABEL not in [column["name"] for column in document["columns"]]

    assert main(arguments + ["--numeric", "rooms"]) == 0
    printed = capsys.readouterr()
    assert "rooms   numeric_continuous" in printed.out
    types = {column["name"]: column["dtype"] for column in json.loads(out.read_text())["columns"]}
    assert types["rooms"] == "numeric_continuous"
    # Progress goes to stderr, results to stdout.
    assert "Learning single feature constraints" in printed.err and "Learning" not in printed.out


def test_learn_without_a_label(tmp_path, capsys):
    small_frame(rows=200).drop(columns=[LABEL]).to_csv(tmp_path / "training.csv", index=False)
    assert main(["learn", "--training", str(tmp_path / "training.csv"), "--categorical", "colour,size",
                 "--out", str(tmp_path / "c.json"), "--quiet"]) == 0
    assert {c["name"] for c in json.loads((tmp_path / "c.json").read_text())["columns"]} == {"colour", "size", "x", "y"}


def test_check_explains_with_evidence_and_rolls_up_per_column(learnt, capsys):
    document = json.loads((learnt / "constraints.json").read_text())
    ranges = next(c for c in document["constraints"] if c["name"] == "numeric_range_constraint"
                  and c["columns"] == ["x"])["content"]["ranges"]

    assert check(learnt, "payload.csv", "--max-records", "40") == 0
    printed = capsys.readouterr()
    assert printed.out.startswith("Loaded {} constraints from ".format(len(document["constraints"])))
    assert "2 categorical_distribution_constraint" in printed.out.splitlines()[0]
    lines = printed.out.splitlines()
    at = lines.index("  scoring_id p0:")
    assert lines[at + 1:at + 3] == [
        "    ZULDD9006E The colour feature value is unexpected.",
        "      colour = 'purple': not seen in training; known: 'red', 'green', 'blue'",
    ]
    at = lines.index("  scoring_id p5:")
    expected = "      x = 500; training ranges {}".format(
        ", ".join("[{:.6g}, {:.6g}]".format(r["min"], r["max"]) for r in ranges))
    assert expected in lines[at:at + 20]
    assert "Training baseline: 0 of 300 training records (0.0 %) violate at least one." in lines

    roll_up = lines[lines.index("Per-column summary (records violating a constraint over the column):") + 2:]
    roll_up = roll_up[:roll_up.index("")]
    counts = [int(line.split()[1]) for line in roll_up]
    assert counts == sorted(counts, reverse=True)
    assert roll_up[0].split()[0] == "colour" and roll_up[0].endswith("0.0 %")
    assert "Checking constraints" not in printed.err  # --quiet


def test_results_table_names_constraints_by_type_and_columns(learnt, tmp_path, capsys):
    results, violations = tmp_path / "results.csv", tmp_path / "violations.json"
    assert check(learnt, "payload.csv", "--results-out", str(results), "--violations-out", str(violations)) == 0
    table = pd.read_csv(results)
    records = json.loads(violations.read_text())
    assert list(table["scoring_id"]) == ["p{}".format(i) for i in range(40)]
    assert "categorical_distribution_constraint(colour)" in table.columns
    assert "catnum_range_constraint(colour, x)" in table.columns
    assert sorted(table.columns[1:]) == sorted("{}({})".format(r["name"], ", ".join(r["columns"]))
                                               for r in records.values())
    assert table["categorical_distribution_constraint(colour)"].tolist()[:6] == [1, 1, 1, 1, 1, 0]


def test_a_bad_numeric_cell_is_a_type_violation_and_the_rest_is_checked(learnt, tmp_path, capsys):
    assert check(learnt, "payload.csv") == 0
    clean = capsys.readouterr().out
    violations = tmp_path / "violations.json"
    assert check(learnt, "damaged.csv", "--max-records", "40", "--violations-out", str(violations)) == 0
    printed = capsys.readouterr().out
    lines = printed.splitlines()
    at = lines.index("  scoring_id p12:")
    assert lines[at + 1:at + 3] == ["    ZULDD9006E The x feature value is unexpected.",
                                    "      x = 'n/a ': not a number, and the column holds numbers"]
    # The other records are checked as before: the unseen colours are still found.
    assert clean.count("colour = 'purple'") == printed.count("colour = 'purple'") == 5
    assert json.loads(violations.read_text())["column_type:x"]["columns"] == ["x"]


@pytest.mark.parametrize("payload, options, status", [
    ("payload.csv", [], 0),
    ("payload.csv", ["--fail-on-drift"], 1),
])
def test_exit_status_of_check(learnt, capsys, payload, options, status):
    assert check(learnt, payload, *options) == status


def test_fail_on_drift_passes_a_clean_payload(learnt, tmp_path, capsys):
    clean = small_frame(rows=300).drop(columns=[LABEL]).head(20)
    clean.to_csv(tmp_path / "clean.csv", index=False)
    assert main(["check", "--constraints", str(learnt / "constraints.json"), "--payload", str(tmp_path / "clean.csv"),
                 "--fail-on-drift", "--quiet"]) == 0
    assert "0 violate at least one" in capsys.readouterr().out


def test_written_files_have_the_usual_mode(learnt, tmp_path, capsys):
    from halden_tessel_utils.drift.dovrin import DriftTrainer

    usual = 0o666 & ~_umask()
    results = tmp_path / "results.csv"
    assert check(learnt, "payload.csv", "--results-out", str(results)) == 0
    trainer = DriftTrainer(small_frame(rows=200), {
        "problem_type": "regression", "label_column": LABEL,
        "feature_columns": ["colour", "x"], "categorical_columns": ["colour"]})
    trainer.run(persist_archive=True, path_prefix=str(tmp_path), progress_bar=False)
    for path in (learnt / "constraints.json", results, tmp_path / "drift_detection_model.tar.gz"):
        assert stat.S_IMODE(os.stat(path).st_mode) == usual, path


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


@pytest.mark.parametrize("command", [[], ["learn"], ["check"], ["demo"]])
def test_help_shows_defaults_an_example_and_the_exit_statuses(command):
    done = subprocess.run([sys.executable, "-m", "halden_tessel_utils.drift.cli", *command, "--help"],
                          capture_output=True, text=True, check=True)
    assert done.stdout.startswith("usage: python -m halden_tessel_utils.drift.cli")
    assert "example" in done.stdout and "python -m halden_tessel_utils.drift.cli {}".format(
        command[0] if command else "learn") in done.stdout
    assert "exit status:" in done.stdout and "2  usage or input error" in done.stdout
    if command == ["check"]:
        assert "(default: 10)" in done.stdout


def test_console_command_is_installed(learnt):
    assert COMMAND.exists() or shutil.which("halden-tessel")
    command = str(COMMAND) if COMMAND.exists() else shutil.which("halden-tessel")
    done = subprocess.run([command, "check", "--constraints", str(learnt / "constraints.json"),
                           "--payload", str(learnt / "payload.csv"), "--max-records", "1"],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert "Checked 40 payload records" in done.stdout
    assert "Checking constraints" in done.stderr  # progress on stderr
