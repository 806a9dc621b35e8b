"""Command line of the drift tools.

    python -m halden_tessel_utils.drift.cli learn --training data.csv --label y --categorical a,b --out constraints.json
    python -m halden_tessel_utils.drift.cli check --constraints constraints.json --payload payload.csv
    python -m halden_tessel_utils.drift.cli demo
"""

import argparse
import json
import sys

import pandas as pd

from service.core.constraints.util import CATEGORICAL_UNIQUE_THRESHOLD


def _names(text):
    return [name.strip() for name in text.split(",") if name.strip()] if text else []


def _read_csv(path, categorical):
    # Categorical columns are read as text, so codes such as "01" keep their form.
    return pd.read_csv(path, dtype={name: str for name in categorical})


def learn(args, out=None):
    """Learns the data constraints of a training CSV file and writes their JSON document."""
    out = out or sys.stdout
    from service.core.constraints.manager import DataConstraintMgr

    categorical = _names(args.categorical)
    frame = _read_csv(args.training, categorical)
    if args.label not in frame.columns:
        raise SystemExit("error: label column {!r} is not in {}".format(args.label, args.training))
    features = _names(args.features) or [c for c in frame.columns if c not in (args.label, "scoring_id")]
    unknown = [name for name in features + categorical if name not in frame.columns]
    if unknown:
        raise SystemExit("error: columns not in {}: {}".format(args.training, ", ".join(unknown)))
    not_features = [name for name in categorical if name not in features]
    if not_features:
        raise SystemExit("error: categorical columns that are not features: {}".format(", ".join(not_features)))
    constraint_set = DataConstraintMgr().learn_constraints(
        frame, features, categorical, not args.quiet,
        enable_two_col_learner=not args.single_column_only,
        categorical_unique_threshold=args.categorical_unique_threshold,
        debug=False, user_overrides=[],
    )
    document = constraint_set.to_json()
    with open(args.out, "w", encoding="utf8") as handle:
        json.dump(document, handle, indent=2)
    print("Learnt {} constraints from {} records and {} feature columns; wrote {}".format(
        len(document["constraints"]), len(frame), len(features), args.out), file=out)
    return 0


def check(args, out=None):
    """Checks a payload CSV file against a constraints JSON document and prints the explanations."""
    out = out or sys.stdout
    from service.core.constraints.entity import DataConstraintSet

    from halden_tessel_utils.drift.report import format_report

    with open(args.constraints, encoding="utf8") as handle:
        document = json.load(handle)
    categorical = [c["name"] for c in document.get("columns", []) if c.get("dtype") == "categorical"]
    payload = _read_csv(args.payload, categorical)
    constraint_set = DataConstraintSet()
    constraint_set.from_json(document)
    result_df, violations = constraint_set.check_violations(payload)
    for line in format_report(result_df, violations, args.max_records):
        print(line, file=out)
    if args.results_out:
        result_df.to_csv(args.results_out, index=False)
    if args.violations_out:
        with open(args.violations_out, "w", encoding="utf8") as handle:
            json.dump(violations, handle, indent=2)
    return 0


def demo(args, out=None):
    """Runs the whole service road on the bundled reference data."""
    out = out or sys.stdout
    from halden_tessel_utils.drift.demo import run_demo

    run_demo(args.out_dir, progress_bar=not args.quiet, max_records=args.max_records, out=out)
    return 0


def parser():
    main = argparse.ArgumentParser(
        prog="python -m halden_tessel_utils.drift.cli",
        description="Learn data constraints from training data and explain the drift of scoring payloads.",
    )
    commands = main.add_subparsers(dest="command", required=True, metavar="{learn,check,demo}")

    learn_command = commands.add_parser("learn", help="learn the data constraints of a training CSV file")
    learn_command.add_argument("--training", required=True, help="training data, CSV with a header row")
    learn_command.add_argument("--label", required=True, help="the label column (not learnt as a feature)")
    learn_command.add_argument("--categorical", default="", help="comma-separated categorical columns")
    learn_command.add_argument("--features", default="",
                               help="comma-separated feature columns (default: every column but the label)")
    learn_command.add_argument("--out", required=True, help="where to write the constraints JSON document")
    learn_command.add_argument("--categorical-unique-threshold", type=float, default=CATEGORICAL_UNIQUE_THRESHOLD,
                               help="skip categorical columns whose share of distinct values is above this")
    learn_command.add_argument("--single-column-only", action="store_true",
                               help="learn no two-column constraints")
    learn_command.add_argument("--quiet", action="store_true", help="no progress bars")
    learn_command.set_defaults(handler=learn)

    check_command = commands.add_parser("check", help="explain the drift of a payload CSV file")
    check_command.add_argument("--constraints", required=True, help="constraints JSON document from 'learn'")
    check_command.add_argument("--payload", required=True,
                               help="payload CSV; a 'scoring_id' column identifies records (default: row number)")
    check_command.add_argument("--max-records", type=int, default=10, help="per-record explanations to print")
    check_command.add_argument("--results-out", help="write the per-record marker table (CSV) here")
    check_command.add_argument("--violations-out", help="write the violation records (JSON) here")
    check_command.set_defaults(handler=check)

    demo_command = commands.add_parser(
        "demo", help="train a client model on the bundled data, learn, archive and check a drifted payload")
    demo_command.add_argument("--out-dir", default="drift-demo", help="folder for the archive and the files")
    demo_command.add_argument("--max-records", type=int, default=8, help="per-record explanations to print")
    demo_command.add_argument("--quiet", action="store_true", help="no progress bars")
    demo_command.set_defaults(handler=demo)
    return main


def main(argv=None):
    args = parser().parse_args(argv)
    return args.handler(args)


if __name__ == "__main__":
    sys.exit(main())
