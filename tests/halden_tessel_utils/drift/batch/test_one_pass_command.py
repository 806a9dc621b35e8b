"""The command line's batch learning from Parquet and CSV files."""

import argparse
import io
import json

import pytest

from halden_tessel_utils.drift.batch import command
from halden_tessel_utils.drift.batch.constraints.entity import DataConstraintSet
from test_one_pass_spark import training_frame


def parse(argv):
    parser = argparse.ArgumentParser()
    command.add_parser(parser.add_subparsers(dest="command"))
    return parser.parse_args(["batch-learn"] + argv)


@pytest.mark.parametrize("suffix", ["parquet", "csv"])
def test_learns_a_constraints_document_from_files(spark, tmp_path, suffix):
    frame = training_frame(rows=3000).assign(label=1)
    path = tmp_path / "training.{}".format(suffix)
    frame.to_parquet(path) if suffix == "parquet" else frame.to_csv(path, index=False)
    out = tmp_path / "constraints.json"
    printed = io.StringIO()
    args = parse(["--training", str(path), "--label", "label", "--categorical", "region,size",
                  "--out", str(out), "--quiet"])
    assert command.run(args, out=printed) == 0
    document = json.loads(out.read_text())
    loaded = DataConstraintSet()
    loaded.from_json(document)
    assert list(loaded.columns) == ["region", "size", "income", "rooms"]
    assert len(loaded.get_kestivas()) == 1 and len(loaded.get_corbanels()) == 4
    assert printed.getvalue().startswith("Learnt {} constraints over 4 columns".format(len(document["constraints"])))


def test_an_unknown_column_is_refused(spark, tmp_path, capsys):
    path = tmp_path / "training.parquet"
    training_frame(rows=50).to_parquet(path)
    args = parse(["--training", str(path), "--categorical", "colour", "--out", str(tmp_path / "c.json")])
    assert command.run(args) == 2
    assert "no column colour" in capsys.readouterr().err
