"""Command line of the drift tools, installed as ``halden-tessel`` and also
run as ``python -m halden_tessel_utils.drift.cli``:

    halden-tessel learn --training data.csv --label y --categorical a,b --out constraints.json
    halden-tessel check --constraints constraints.json --payload payload.csv
    halden-tessel demo
    halden-tessel batch-learn --training data.parquet --label y --categorical a,b --out constraints.json

Results go to stdout, progress and notices to stderr. Every mistake in the
command or its files ends with one line on stderr and exit status 2, having
written nothing; ``check --fail-on-drift`` exits with 1 when it finds drift.
"""

import sys

from halden_tessel_utils.drift.cli.arguments import build_parser
from halden_tessel_utils.drift.cli.errors import EXIT_INPUT, EXIT_OK, EXIT_UNEXPECTED, InputError


def learn(args):
    from halden_tessel_utils.drift.cli.learn import learn as run

    return run(args)


def check(args):
    from halden_tessel_utils.drift.cli.check import check as run

    return run(args)


def demo(args, out=None):
    """Runs the whole service road on the bundled reference data."""
    from halden_tessel_utils.drift.demo import run_demo

    run_demo(args.out_dir, progress_bar=not args.quiet, max_records=args.max_records, out=out or sys.stdout)
    return EXIT_OK


def batch_learn(args):
    from halden_tessel_utils.drift.cli.batch_learn import batch_learn as run

    return run(args)


HANDLERS = {"learn": learn, "check": check, "demo": demo, "batch-learn": batch_learn}


def parser(prog="halden-tessel"):
    return build_parser(prog, HANDLERS)


def main(argv=None, prog="halden-tessel"):
    """Runs one command; returns its exit status (usage errors and ``--help``
    end in SystemExit from the parser, with statuses 2 and 0)."""
    args = parser(prog).parse_args(argv)
    try:
        return args.handler(args)
    except InputError as error:
        print("{}: error: {}".format(prog, error), file=sys.stderr)
        return EXIT_INPUT
    except Exception as error:
        if args.traceback:
            raise
        print("{}: unexpected failure: {}: {} (run again with --traceback to see where, and report it)"
              .format(prog, type(error).__name__, error), file=sys.stderr)
        return EXIT_UNEXPECTED
