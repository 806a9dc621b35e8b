"""Every common mistake with the drift command line ends with one line on
stderr that says what is wrong, exit status 2, and nothing written."""

import json
import math

import pytest
from cli_support import one_line_input_error
from conftest import LABEL, small_frame

from halden_tessel_utils.drift.cli import main


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("mistakes")
    training = small_frame(rows=200)
    training.to_csv(folder / "training.csv", index=False)
    payload = small_frame(rows=20, seed=5).drop(columns=[LABEL])
    payload.to_csv(folder / "payload.csv", index=False)
    assert main(["learn", "--training", str(folder / "training.csv"), "--label", LABEL, "--categorical",
                 "colour,size", "--out", str(folder / "constraints.json"), "--quiet"]) == 0
    document = json.loads((folder / "constraints.json").read_text())

    (folder / "empty.csv").write_text("")
    (folder / "header_only.csv").write_text("colour,size,x,y,label\n")
    training.rename(columns={"x": " x"}).to_csv(folder / "spaced.csv", index=False)
    (folder / "latin1.csv").write_bytes("colour,size,x,y\nrød,S,1.0,2.0\n".encode("latin-1"))
    damaged = training.astype({"x": object})
    damaged.loc[7, "x"] = "n/a "
    damaged.to_csv(folder / "bad_cell.csv", index=False)
    payload.drop(columns=["x"]).to_csv(folder / "no_x.csv", index=False)
    text = (folder / "constraints.json").read_text()
    (folder / "truncated.json").write_text(text[:len(text) // 2])
    (folder / "not_json.json").write_text("colour,size\nred,S\n")
    (folder / "misspelt.json").write_text(json.dumps({**{k: v for k, v in document.items() if k != "constraints"},
                                                       "constraint": document["constraints"]}))
    (folder / "no_constraints.json").write_text(json.dumps({k: v for k, v in document.items() if k != "constraints"}))
    unknown_type = json.loads(text)
    unknown_type["constraints"][0]["name"] = "numeric_bounds_constraint"
    (folder / "unknown_type.json").write_text(json.dumps(unknown_type))
    nan_bound = json.loads(text)
    ranges = next(c for c in nan_bound["constraints"] if c["name"] == "numeric_range_constraint")
    ranges["content"]["ranges"][0]["max"] = math.nan
    (folder / "nan_bound.json").write_text(json.dumps(nan_bound))  # written as the NaN token
    (folder / "a_folder.csv").mkdir()
    return folder


def learn(folder, training="training.csv", *options, out="out/c.json"):
    return ["learn", "--training", str(folder / training), "--label", LABEL, "--categorical", "colour,size",
            "--out", str(folder / out), "--quiet", *options]


def check(folder, constraints="constraints.json", payload="payload.csv", *options):
    return ["check", "--constraints", str(folder / constraints), "--payload", str(folder / payload), "--quiet",
            "--results-out", str(folder / "out" / "results.csv"), *options]


MISTAKES = [
    # (name, arguments(folder), words the one line holds)
    ("missing training file", lambda f: learn(f, "nope.csv"), ["nope.csv: no such file"]),
    ("training path is a folder", lambda f: learn(f, "a_folder.csv"), ["is a folder, not a file"]),
    ("empty CSV", lambda f: learn(f, "empty.csv"), ["empty.csv: is empty", "header row"]),
    ("header only", lambda f: learn(f, "header_only.csv"), ["has a header row but no records"]),
    ("stray spaces in the header", lambda f: learn(f, "spaced.csv"), ["stray spaces: ' x'"]),
    ("not UTF-8", lambda f: learn(f, "latin1.csv"), ["is not UTF-8 text", "save it as UTF-8"]),
    ("a bad cell in a numeric training column", lambda f: learn(f, "bad_cell.csv"),
     ["column 'x' holds numbers but 1 of its cells do not (row 9: 'n/a ')", "--categorical"]),
    ("unknown label", lambda f: learn(f, "training.csv", "--label", "nope"), ["--label 'nope': no such column"]),
    ("unknown categorical column", lambda f: learn(f, "training.csv", "--categorical", "shape"),
     ["columns not in", "shape"]),
    ("categorical column that is not a feature", lambda f: learn(f, "training.csv", "--features", "x,y"),
     ["--categorical columns that are not features: colour, size"]),
    ("text column named numeric", lambda f: learn(f, "training.csv", "--categorical", "colour", "--numeric", "size"),
     ["--numeric size: holds text"]),
    ("output folder missing", lambda f: learn(f, out="missing/c.json"), ["the folder", "does not exist"]),
    ("threshold out of range", lambda f: learn(f, "training.csv", "--categorical-unique-threshold", "1.5"),
     ["must be above 0 and at most 1"]),
    ("missing payload", lambda f: check(f, payload="nope.csv"), ["nope.csv: no such file"]),
    ("missing constraints file", lambda f: check(f, "nope.json"), ["nope.json: no such file"]),
    ("payload without a needed column", lambda f: check(f, payload="no_x.csv"),
     ["lacks columns the constraints need: x"]),
    ("payload header only", lambda f: check(f, payload="header_only.csv"), ["has a header row but no records"]),
    ("truncated constraints", lambda f: check(f, "truncated.json"), ["not JSON", "cut short"]),
    ("constraints not JSON", lambda f: check(f, "not_json.json"), ["is not a constraints document: not JSON"]),
    ("misspelt constraints key", lambda f: check(f, "misspelt.json"), ["'constraint': unknown top-level key"]),
    ("no constraints key", lambda f: check(f, "no_constraints.json"), ["constraints: is missing"]),
    ("unknown constraint type", lambda f: check(f, "unknown_type.json"),
     ["name: unknown constraint type 'numeric_bounds_constraint'"]),
    ("NaN bound", lambda f: check(f, "nan_bound.json"), ["content.ranges[0].max: nan is not a finite number"]),
    ("results folder missing", lambda f: check(f, "constraints.json", "payload.csv", "--violations-out",
                                               str(f / "missing" / "v.json")), ["does not exist"]),
    ("negative max records", lambda f: check(f, "constraints.json", "payload.csv", "--max-records", "-1"),
     ["must not be negative"]),
    ("unknown command", lambda f: ["lern"], ["invalid choice: 'lern'"]),
    ("missing option", lambda f: ["check", "--payload", "p.csv"], ["required: --constraints"]),
]


@pytest.mark.parametrize("arguments, words", [case[1:] for case in MISTAKES], ids=[case[0] for case in MISTAKES])
def test_a_mistake_gives_one_line_status_2_and_writes_nothing(files, capsys, arguments, words):
    out = files / "out"
    out.mkdir(exist_ok=True)
    line = one_line_input_error(arguments(files), capsys)
    for word in words:
        assert word in line, line
    assert list(out.iterdir()) == []
