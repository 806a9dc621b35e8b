"""The command line's batch learning (``halden-tessel batch-learn``) from
Parquet and CSV files with Spark in local mode: the console command learns
what the library learns, CSV and Parquet give the same document, and each
mistake ends with one line on stderr, exit status 2 and nothing written."""

import json
import pathlib
import subprocess
import sys

import pandas as pd
import pytest

from halden_tessel_utils.drift.batch.constraints.entity import DataConstraintSet
from halden_tessel_utils.drift.batch.learning import learn_constraints
from halden_tessel_utils.drift.cli import main
from cli_support import one_line_input_error
from test_one_pass_spark import canonical, training_frame

COMMAND = str(pathlib.Path(sys.executable).with_name("halden-tessel"))


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("batch_learn")
    frame = training_frame(rows=3000).assign(label=1)
    (folder / "parquet").mkdir()
    frame.iloc[:1500].to_parquet(folder / "parquet" / "part-0.parquet")
    frame.iloc[1500:].to_parquet(folder / "parquet" / "part-1.parquet")
    frame.to_csv(folder / "training.csv", index=False)
    frame.iloc[:0].to_csv(folder / "header_only.csv", index=False)
    frame.rename(columns={"rooms": "rooms "}).to_csv(folder / "spaced.csv", index=False)
    frame.assign(seen=pd.Timestamp("2026-01-01")).to_parquet(folder / "timestamps.parquet")
    (folder / "out").mkdir()
    return folder


def learnt_document(path):
    loaded = DataConstraintSet()
    loaded.from_json(json.loads(path.read_text()))
    return loaded


def test_the_console_command_learns_what_the_library_learns(spark, files, tmp_path):
    out = tmp_path / "constraints.json"
    run = subprocess.run([COMMAND, "batch-learn", "--training", str(files / "parquet"), "--label", "label",
                          "--categorical", "region", "--out", str(out), "--quiet"],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert lines[:5] == ["Columns:", "  region  categorical", "  size    categorical", "  income  numeric",
                         "  rooms   numeric"]
    assert lines[5:] == ["Learnt 9 constraints over 4 columns: 2 numeric_range_constraint, 2 categorical_distribution"
                         "_constraint, 4 catnum_range_constraint, 1 catcat_distribution_constraint",
                         "Wrote {}".format(out)]
    assert "notice: text columns size are learnt as categorical" in run.stderr
    expected = learn_constraints(spark.read.parquet(str(files / "parquet")), ["region", "size", "income", "rooms"],
                                 ["region", "size"], progress=False)
    assert canonical(learnt_document(out)) == canonical(expected)


def test_csv_and_parquet_give_the_same_document(spark, files, tmp_path, capsys):
    documents = []
    for training in ("training.csv", "parquet"):
        out = tmp_path / "{}.json".format(training)
        assert main(["batch-learn", "--training", str(files / training), "--label", "label",
                     "--categorical", "region,size", "--out", str(out), "--quiet"]) == 0
        documents.append(canonical(learnt_document(out)))
    assert documents[0] == documents[1]
    assert capsys.readouterr().err == ""


def batch_learn(folder, training="training.csv", *options, out="out/c.json"):
    return ["batch-learn", "--training", str(folder / training), "--label", "label", "--categorical",
            "region,size", "--out", str(folder / out), "--quiet", *options]


MISTAKES = [
    # (name, arguments(folder), words the one line holds)
    ("missing training file", lambda f: batch_learn(f, "nope.parquet"), ["nope.parquet: no such file or folder"]),
    ("output folder missing", lambda f: batch_learn(f, out="missing/c.json"), ["the folder", "does not exist"]),
    ("no buckets", lambda f: batch_learn(f, "training.csv", "--buckets", "0"), ["must be at least 1, not 0"]),
    ("missing --out", lambda f: ["batch-learn", "--training", str(f / "training.csv")], ["required: --out"]),
    ("header only", lambda f: batch_learn(f, "header_only.csv"), ["holds no records"]),
    ("stray spaces in the header", lambda f: batch_learn(f, "spaced.csv"), ["stray spaces: 'rooms '"]),
    ("CSV read as Parquet", lambda f: batch_learn(f, "training.csv", "--format", "parquet"),
     ["cannot be read as parquet", "is --format right?"]),
    ("unknown label", lambda f: batch_learn(f, "training.csv", "--label", "nope"), ["--label 'nope': no such column"]),
    ("unknown categorical column", lambda f: batch_learn(f, "training.csv", "--categorical", "colour"),
     ["columns not in the training data: colour"]),
    ("label among the features", lambda f: batch_learn(f, "training.csv", "--features", "label,rooms"),
     ["--label 'label' is also named in --features"]),
    ("categorical column that is not a feature", lambda f: batch_learn(f, "training.csv", "--features", "income"),
     ["--categorical columns that are not features: region, size"]),
    ("a column that cannot be learnt", lambda f: batch_learn(f, "timestamps.parquet"),
     ["cannot be learnt: seen (timestamp", "--features"]),
]


@pytest.mark.parametrize("arguments, words", [case[1:] for case in MISTAKES], ids=[case[0] for case in MISTAKES])
def test_a_mistake_gives_one_line_status_2_and_writes_nothing(spark, files, capsys, arguments, words):
    line = one_line_input_error(arguments(files), capsys)
    for word in words:
        assert word in line, line
    assert list((files / "out").iterdir()) == []


def test_help_shows_defaults_an_example_and_the_exit_statuses():
    shown = subprocess.run([COMMAND, "batch-learn", "--help"], capture_output=True, text=True, check=True).stdout
    for words in ("(default: 50)", "example:\n  halden-tessel batch-learn --training", "exit status:",
                  "2  usage or input error"):
        assert words in shown
