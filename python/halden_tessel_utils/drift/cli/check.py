"""``check``: a payload CSV file against a constraints document, read
strictly, with the explanations on stdout and optional output files.

Output files are written by the writers in ``OUTPUT_WRITERS``, each under
its own option; a further report format plugs in by adding its option to the
``check`` parser and a (option destination, writer) pair to the list. Every
output location is checked before the payload is read, and nothing is
written unless the check completed."""

import sys
from dataclasses import dataclass, field

import pandas as pd

from halden_tessel_utils.drift.cli.columns import parse_numbers
from halden_tessel_utils.drift.cli.errors import EXIT_DRIFT, EXIT_OK, InputError
from halden_tessel_utils.drift.cli.files import check_output, read_csv, read_json, write_json, write_text
from halden_tessel_utils.drift.evidence import COLUMN_TYPE
from service.core.constraints.stelvane import UNEXPECTED_VALUE, VIOLATION_MESSAGES


@dataclass
class CheckOutcome:
    """What a check produced, as the output writers receive it."""

    payload: pd.DataFrame  # as read, bad numeric cells included
    constraint_set: object  # the DataConstraintSet loaded from the document
    document: dict
    result_df: pd.DataFrame  # "scoring_id" and one 0/1 marker column per violated constraint
    violations: dict  # violation-info records by constraint id
    lines: list = field(default_factory=list)  # the text report


def write_results(path, outcome):
    from halden_tessel_utils.drift.report import result_table

    write_text(path, result_table(outcome.result_df, outcome.violations).to_csv(index=False))


def write_violations(path, outcome):
    write_json(path, outcome.violations)


def write_report(path, outcome):
    """The HTML drift report, with the batch drift tests of the payload (its
    numeric cells that are not numbers left out, as the constraints leave them)."""
    from halden_tessel_utils.drift.html_report import write_html_report

    numeric = [name for name, dtype in _column_types(outcome.document).items()
               if dtype != "categorical" and name in outcome.payload.columns]
    checked, _ = numbers_for_check(outcome.payload, numeric)
    write_html_report(path, outcome.constraint_set, checked, outcome.result_df, outcome.violations)


#: (option destination, writer(path, outcome)) of every output file of ``check``.
OUTPUT_WRITERS = [
    ("results_out", write_results),
    ("violations_out", write_violations),
    ("report", write_report),
]


def _option(destination):
    return "--" + destination.replace("_", "-")


def load_constraints(path):
    """The constraint set of a document read strictly, and {type: count}."""
    from service.core.constraints.entity import DataConstraintSet
    from service.core.constraints.validation import ConstraintDocumentError

    document = read_json(path, "constraints document")
    try:
        counts = DataConstraintSet.validate(document)
    except ConstraintDocumentError as error:
        raise InputError("{}: {}".format(path, error)) from None
    constraint_set = DataConstraintSet()
    constraint_set.from_json(document)
    return document, constraint_set, counts


def _column_types(document):
    return {column["name"]: column["dtype"] for column in document.get("columns", [])}


def _required_columns(constraint_set):
    return list(dict.fromkeys(c for constraint in constraint_set.learned_constraints() for c in constraint.columns))


def type_violation(column):
    """The violation record of payload cells of a numeric column that are not numbers."""
    return {
        "name": COLUMN_TYPE,
        "code": UNEXPECTED_VALUE,
        "parameters": [column],
        "columns": [column],
        "message": VIOLATION_MESSAGES[UNEXPECTED_VALUE].format(column),
    }


def numbers_for_check(payload, numeric_columns):
    """(payload to check, {marker id: bad-cell mask}): the numeric columns as
    numbers, their cells that are not numbers left missing (so no constraint
    flags them) and reported against the column's type instead."""
    converted, bad_cells = {}, {}
    for name in numeric_columns:
        numbers, bad = parse_numbers(payload[name])
        if bad.any():
            converted[name] = numbers
            bad_cells[name] = bad
    return (payload.assign(**converted) if converted else payload), bad_cells


def progress(quiet, description="Checking constraints"):
    """A progress bar on stderr over the constraints of a check."""
    from tqdm import tqdm

    return lambda constraints: tqdm(constraints, desc=description, unit="constraint",
                                    file=sys.stderr, disable=quiet, leave=False)


def check(args, out=None, err=None):
    """Checks a payload CSV file against a constraints JSON document and prints the explanations."""
    out, err = out or sys.stdout, err or sys.stderr
    from halden_tessel_utils.drift.report import format_report

    for destination, _ in OUTPUT_WRITERS:
        check_output(getattr(args, destination, None), _option(destination))
    document, constraint_set, counts = load_constraints(args.constraints)
    print("Loaded {} constraints from {}: {}".format(
        sum(counts.values()), args.constraints, ", ".join("{} {}".format(n, name) for name, n in counts.items())),
        file=out)

    types = _column_types(document)
    if not args.quiet:
        print("Reading {} ...".format(args.payload), file=err)
    payload = read_csv(args.payload, "payload", [name for name, dtype in types.items() if dtype == "categorical"])
    required = _required_columns(constraint_set)
    missing = [name for name in required if name not in payload.columns]
    if missing:
        raise InputError("{}: lacks columns the constraints need: {}; its columns are {}".format(
            args.payload, ", ".join(map(str, missing)), ", ".join(map(str, payload.columns))))

    numeric = [name for name in required if types.get(name, "categorical") != "categorical"]
    checked, bad_cells = numbers_for_check(payload, numeric)
    result_df, violations = constraint_set.check_violations(checked, progress=progress(args.quiet))
    for name, bad in bad_cells.items():
        marker = "{}:{}".format(COLUMN_TYPE, name)
        result_df[marker] = bad.to_numpy().astype("int8")
        violations[marker] = type_violation(name)

    baseline = document.get("baseline")
    lines = format_report(result_df, violations, args.max_records, payload, constraint_set.constraints, baseline)
    outcome = CheckOutcome(payload, constraint_set, document, result_df, violations, lines)
    for line in lines:
        print(line, file=out)
    for destination, writer in OUTPUT_WRITERS:
        path = getattr(args, destination, None)
        if path:
            writer(path, outcome)
    return EXIT_DRIFT if args.fail_on_drift and violations else EXIT_OK
