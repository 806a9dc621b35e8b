"""``learn``: the data constraints of a training CSV file, written as a
constraints document together with the training baseline (how many training
records the constraints flag themselves)."""

import contextlib
import sys

from halden_tessel_utils.drift.cli.check import progress
from halden_tessel_utils.drift.cli.columns import first_bad_cell, split_text_columns
from halden_tessel_utils.drift.cli.errors import EXIT_OK, InputError
from halden_tessel_utils.drift.cli.files import check_output, read_csv, write_json

_WHY = {
    "categorical": "categorical",
    "numeric_discrete": "numeric_discrete: few distinct values, learnt as categories (--numeric {} learns it as numbers)",
    "numeric_continuous": "numeric_continuous",
}


def names(text):
    return [name.strip() for name in text.split(",") if name.strip()] if text else []


def _choose_features(args, frame, categorical, numeric):
    label = args.label
    if label is not None and label not in frame.columns:
        raise InputError("--label {!r}: no such column in {}; its columns are {}".format(
            label, args.training, ", ".join(map(str, frame.columns))))
    features = names(args.features) or [c for c in frame.columns if c not in (label, "scoring_id")]
    unknown = [name for name in features + categorical + numeric if name not in frame.columns]
    if unknown:
        raise InputError("columns not in {}: {}; its columns are {}".format(
            args.training, ", ".join(unknown), ", ".join(map(str, frame.columns))))
    if label in features:
        raise InputError("--label {!r} is also named in --features; the label is not learnt".format(label))
    for option, named in (("--categorical", categorical), ("--numeric", numeric)):
        outside = [name for name in named if name not in features]
        if outside:
            raise InputError("{} columns that are not features: {}".format(option, ", ".join(outside)))
    both = [name for name in numeric if name in categorical]
    if both:
        raise InputError("columns named in both --categorical and --numeric: {}".format(", ".join(both)))
    return features


def _text_as_categorical(args, frame, features, categorical, numeric, err):
    """The declared categorical columns plus the text columns, which are
    learnt as categorical with a notice; a mostly numeric column with a few
    cells that are not numbers is an error."""
    undeclared = [name for name in features if name not in categorical]
    text, damaged = split_text_columns(frame, undeclared)
    if damaged:
        name, bad = next(iter(damaged.items()))
        raise InputError("{}: column {!r} holds numbers but {} of its cells do not ({}); fix or empty those "
                         "cells, or name {} in --categorical".format(
                             args.training, name, int(bad.sum()), first_bad_cell(frame[name], bad), name))
    forced = [name for name in text if name in numeric]
    if forced:
        raise InputError("--numeric {}: holds text, not numbers".format(", ".join(forced)))
    if text:
        print("notice: text columns {} are learnt as categorical (add them to --categorical to silence this)"
              .format(", ".join(text)), file=err)
    return categorical + text


def learn_constraint_set(frame, features, categorical, numeric, progress_bar, two_columns, threshold):
    """The learner's three steps (column statistics, single-column and
    two-column constraints), with the ``numeric`` columns that the statistics
    found numeric-discrete learnt as numeric-continuous instead."""
    from service.core.constraints.column import DataColumn
    from service.core.constraints.constants import ColumnType
    from service.core.constraints.entity import DataConstraintSet
    from service.core.constraints.learner import ColStatsComputer, SingleColCtrLearner, TwoColCtrLearner

    constraint_set = DataConstraintSet()
    ColStatsComputer(constraint_set, frame, features, categorical, progress_bar).compute_stats(threshold)
    for name in numeric:
        if constraint_set.columns[name].dtype is ColumnType.NUMERIC_DISCRETE:
            constraint_set.add_cl(DataColumn(name, ColumnType.NUMERIC_CONTINUOUS).compute_stats(frame))
    learners = [SingleColCtrLearner] + ([TwoColCtrLearner] if two_columns else [])
    for learner in learners:
        learner(constraint_set, frame, features, categorical, progress_bar).learn_constraints(user_overrides=[])
    return constraint_set


def _classification_lines(constraint_set):
    width = max(len(str(name)) for name in constraint_set.columns)
    lines = ["Columns:"]
    for name, column in constraint_set.columns.items():
        why = _WHY[column.dtype.value].format(name)
        if column.skip_learning:
            why += ", skipped: too many distinct values (see --categorical-unique-threshold)"
        lines.append("  {:<{}}  {}".format(str(name), width, why))
    return lines


def learn(args, out=None, err=None):
    """Learns the data constraints of a training CSV file and writes their JSON document."""
    out, err = out or sys.stdout, err or sys.stderr
    from halden_tessel_utils.drift.report import baseline_of
    from service.core.constraints.entity import DataConstraintSet

    check_output(args.out, "--out")
    categorical, numeric = names(args.categorical), names(args.numeric)
    if not args.quiet:
        print("Reading {} ...".format(args.training), file=err)
    frame = read_csv(args.training, "training data", categorical)
    features = _choose_features(args, frame, categorical, numeric)
    categorical = _text_as_categorical(args, frame, features, categorical, numeric, err)
    # The learner writes its progress bars and notices to standard output;
    # here they go to stderr, so that stdout holds only the results.
    with contextlib.redirect_stdout(err):
        constraint_set = learn_constraint_set(frame, features, categorical, numeric, not args.quiet,
                                              not args.single_column_only, args.categorical_unique_threshold)
    document = constraint_set.to_json()
    if not document["constraints"]:
        raise InputError("learnt no constraint from {}: every feature column was skipped or empty".format(
            args.training))
    result_df, violations = constraint_set.check_violations(
        frame[features], progress=progress(args.quiet, "Checking the training data"))
    document["baseline"] = baseline_of(result_df, violations)
    counts = DataConstraintSet.validate(document)
    write_json(args.out, document)

    for line in _classification_lines(constraint_set):
        print(line, file=out)
    print("Learnt {} constraints from {} records and {} feature columns: {}".format(
        len(document["constraints"]), len(frame), len(features),
        ", ".join("{} {}".format(n, name) for name, n in counts.items())), file=out)
    baseline = document["baseline"]
    print("Training baseline: {} of {} training records violate at least one constraint.".format(
        baseline["violating"], baseline["records"]), file=out)
    print("Wrote {}".format(args.out), file=out)
    return EXIT_OK
