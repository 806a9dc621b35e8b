"""The command line's options, with their defaults, an example per command
and the exit statuses in ``--help``."""

import argparse

from service.core.constraints.util import CATEGORICAL_UNIQUE_THRESHOLD

from halden_tessel_utils.drift.cli.errors import EXIT_DRIFT, EXIT_INPUT, EXIT_OK, EXIT_UNEXPECTED

EXIT_STATUSES = """exit status:
  {}  done (for check: the payload was checked, drift or not)
  {}  check --fail-on-drift found at least one record that violates a constraint
  {}  usage or input error (one line on stderr says what to do; nothing is written)
  {}  unexpected failure (a fault: run again with --traceback and report it)""".format(
    EXIT_OK, EXIT_DRIFT, EXIT_INPUT, EXIT_UNEXPECTED)

EXAMPLES = {
    "learn": "{prog} learn --training train.csv --label y --categorical a,b --out constraints.json",
    "check": "{prog} check --constraints constraints.json --payload payload.csv --fail-on-drift",
    "demo": "{prog} demo --out-dir drift-demo",
    "batch-learn": "{prog} batch-learn --training data/part-0.parquet data/part-1.parquet --label y "
                   "--categorical region,plan --out constraints.json",
}


class Formatter(argparse.ArgumentDefaultsHelpFormatter, argparse.RawDescriptionHelpFormatter):
    """Defaults in the option texts, and the epilog kept as written."""


class Parser(argparse.ArgumentParser):
    """Usage errors end with one line on stderr and the input-error status."""

    def error(self, message):
        self.exit(EXIT_INPUT, "{}: error: {} (see {} --help)\n".format(self.prog, message, self.prog))


def _epilog(prog, *commands):
    examples = "\n".join("  " + EXAMPLES[command].format(prog=prog) for command in commands)
    return "example{}:\n{}\n\n{}".format("s" if len(commands) > 1 else "", examples, EXIT_STATUSES)


def _fraction(text):
    value = float(text)
    if not 0 < value <= 1:
        raise argparse.ArgumentTypeError("must be above 0 and at most 1, not {}".format(text))
    return value


def _positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError("must be at least 1, not {}".format(text))
    return value


def _count(text):
    value = int(text)
    if value < 0:
        raise argparse.ArgumentTypeError("must not be negative, not {}".format(text))
    return value


def _add_learn(commands, prog, handler):
    command = commands.add_parser(
        "learn", help="learn the data constraints of a training CSV file", formatter_class=Formatter,
        description="Learn the data constraints of a training CSV file and write them as a JSON document. "
                    "Text columns are learnt as categorical; whole-number columns with few distinct values "
                    "are learnt as categories (numeric_discrete) unless named in --numeric.",
        epilog=_epilog(prog, "learn"))
    command.add_argument("--training", required=True, help="training data, CSV with a header row")
    command.add_argument("--out", required=True, help="where to write the constraints JSON document")
    command.add_argument("--label", help="the label column, not learnt (data without a label: leave out)")
    command.add_argument("--categorical", default="", help="comma-separated categorical columns, read as text")
    command.add_argument("--numeric", default="",
                         help="comma-separated columns learnt as numbers even with few distinct values")
    command.add_argument("--features", default="",
                         help="comma-separated feature columns (default: every column but the label and scoring_id)")
    command.add_argument("--categorical-unique-threshold", type=_fraction, default=CATEGORICAL_UNIQUE_THRESHOLD,
                         help="skip categorical columns whose share of distinct values is above this")
    command.add_argument("--single-column-only", action="store_true", help="learn no two-column constraints")
    command.add_argument("--quiet", action="store_true", help="no progress on stderr")
    command.set_defaults(handler=handler)


def _add_check(commands, prog, handler):
    command = commands.add_parser(
        "check", help="explain the drift of a payload CSV file", formatter_class=Formatter,
        description="Check a payload CSV file against a constraints document from 'learn' (read strictly: "
                    "a damaged document is refused) and explain the records that violate constraints.",
        epilog=_epilog(prog, "check"))
    command.add_argument("--constraints", required=True, help="constraints JSON document from 'learn'")
    command.add_argument("--payload", required=True,
                         help="payload CSV; a 'scoring_id' column identifies records (else the row number)")
    command.add_argument("--max-records", type=_count, default=10, help="records explained one by one")
    command.add_argument("--fail-on-drift", action="store_true",
                         help="exit with status {} when a record violates a constraint".format(EXIT_DRIFT))
    command.add_argument("--results-out", help="write the per-record marker table (CSV) here")
    command.add_argument("--violations-out", help="write the violation records (JSON) here")
    command.add_argument("--report", help="write the drift report here: one self-contained HTML file with "
                         "the batch drift tests, the violated constraints and the worst records")
    command.add_argument("--quiet", action="store_true", help="no progress on stderr")
    command.set_defaults(handler=handler)


def _add_demo(commands, prog, handler):
    command = commands.add_parser(
        "demo", help="train a client model on the bundled data, learn, archive and check a drifted payload",
        formatter_class=Formatter, epilog=_epilog(prog, "demo"))
    command.add_argument("--out-dir", default="drift-demo", help="folder for the archive and the files")
    command.add_argument("--max-records", type=_count, default=8, help="records explained one by one")
    command.add_argument("--quiet", action="store_true", help="no progress on stderr")
    command.set_defaults(handler=handler)


def _add_batch_learn(commands, prog, handler):
    from halden_tessel_utils.drift.batch.constraints.column import DEFAULT_BUCKET_COUNT

    command = commands.add_parser(
        "batch-learn", help="learn batch constraints from Parquet or CSV files with Spark, in one pass",
        formatter_class=Formatter, epilog=_epilog(prog, "batch-learn"),
        description="Learn every batch constraint kind from Parquet or CSV files with Spark in one pass over "
                    "the data and write them as a JSON document. Text columns are learnt as categorical. "
                    "Spark runs in local mode on this machine's cores unless --master names a cluster.")
    command.add_argument("--training", required=True, nargs="+",
                         help="training data: Parquet or CSV files or folders (CSV with a header row)")
    command.add_argument("--format", choices=("parquet", "csv"),
                         help="the files' format (when not given: csv when the first path ends in .csv, else parquet)")
    command.add_argument("--out", required=True, help="where to write the constraints JSON document")
    command.add_argument("--label", help="the label column, not learnt (data without a label: leave out)")
    command.add_argument("--categorical", default="", help="comma-separated categorical columns")
    command.add_argument("--features", default="",
                         help="comma-separated feature columns (when not given: every column but the label)")
    command.add_argument("--buckets", type=_positive, default=DEFAULT_BUCKET_COUNT,
                         help="equal-width buckets per numeric column")
    command.add_argument("--master", help="Spark master URL, e.g. spark://host:7077 (when not given: local mode)")
    command.add_argument("--quiet", action="store_true", help="no progress on stderr")
    command.set_defaults(handler=handler)


def build_parser(prog, handlers):
    """The parser; ``handlers`` maps each command to its function(args)."""
    main = Parser(prog=prog, formatter_class=Formatter, epilog=_epilog(prog, "learn", "check", "demo", "batch-learn"),
                  description="Learn data constraints from training data and explain the drift of scoring payloads.")
    main.add_argument("--traceback", action="store_true",
                      help="on an unexpected failure, show the Python traceback instead of one line")
    commands = main.add_subparsers(dest="command", required=True, metavar="{learn,check,demo,batch-learn}",
                                   parser_class=Parser)
    _add_learn(commands, prog, handlers["learn"])
    _add_check(commands, prog, handlers["check"])
    _add_demo(commands, prog, handlers["demo"])
    _add_batch_learn(commands, prog, handlers["batch-learn"])
    return main
