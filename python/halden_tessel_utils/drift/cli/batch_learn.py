"""``batch-learn``: batch constraints learnt with Spark from Parquet or CSV
files in one pass over the data (``drift.batch.learning.learn_constraints``),
written as a constraints document. Spark runs in local mode on this
machine's cores unless ``--master`` names a cluster."""

import os
import sys
from urllib.parse import urlparse

from halden_tessel_utils.drift.cli.errors import EXIT_OK, InputError
from halden_tessel_utils.drift.cli.files import check_output, write_json
from halden_tessel_utils.drift.cli.learn import names

# Spark's names of the column types learnt as numbers.
NUMERIC_TYPES = ("tinyint", "smallint", "int", "bigint", "float", "double")


def _check_local_paths(paths):
    """Local training paths that do not exist, refused before Spark starts
    (paths with a scheme, such as hdfs:// or s3a://, are left to Spark)."""
    for path in paths:
        if len(urlparse(path).scheme) <= 1 and not os.path.exists(path):  # a drive letter is no scheme
            raise InputError("{}: no such file or folder".format(path))


def _file_format(args):
    if args.format:
        return args.format
    return "csv" if args.training[0].lower().endswith(".csv") else "parquet"


def session(master):
    if master is None:
        from halden_tessel_utils.common.spark import local_session

        return local_session(app_name="halden-tessel-batch-learn", cores=os.cpu_count() or 1)
    from pyspark.sql import SparkSession

    try:
        return SparkSession.builder.master(master).appName("halden-tessel-batch-learn").getOrCreate()
    except Exception as error:  # Spark refuses a malformed master URL with a Java exception
        raise InputError("--master {}: Spark cannot use it ({})".format(
            master, str(error).strip().splitlines()[0])) from None


def read_frame(spark, paths, file_format):
    """The training frame; a file Spark cannot read in this format is an input error."""
    from pyspark.errors import PySparkException
    from py4j.protocol import Py4JJavaError

    try:
        if file_format == "csv":
            frame = spark.read.csv(paths, header=True, inferSchema=True)
        else:
            frame = spark.read.parquet(*paths)
        empty = not frame.head(1)
    except (PySparkException, Py4JJavaError) as error:
        first = str(error).strip().splitlines()[0] if str(error).strip() else type(error).__name__
        raise InputError("{}: cannot be read as {} ({}); is --format right?".format(
            ", ".join(paths), file_format, first)) from None
    if empty:
        raise InputError("{}: holds no records; batch-learn needs at least one".format(", ".join(paths)))
    spaced = [name for name in frame.columns if name != name.strip()]
    if spaced:
        raise InputError("{}: column names with stray spaces: {}; remove the spaces from the header row".format(
            ", ".join(paths), ", ".join(repr(name) for name in spaced)))
    return frame


def choose_columns(args, frame, err):
    """(features, categorical): the named or default features, the named
    categorical columns plus the text columns (learnt as categorical with a
    notice); a column of any other type than numbers or text is an error."""
    columns = dict(frame.dtypes)
    label = args.label or None
    if label is not None and label not in columns:
        raise InputError("--label {!r}: no such column in the training data; its columns are {}".format(
            label, ", ".join(frame.columns)))
    features = names(args.features) or [c for c in frame.columns if c != label]
    categorical = names(args.categorical)
    unknown = [c for c in features + categorical if c not in columns]
    if unknown:
        raise InputError("columns not in the training data: {}; its columns are {}".format(
            ", ".join(unknown), ", ".join(frame.columns)))
    if label in features:
        raise InputError("--label {!r} is also named in --features; the label is not learnt".format(label))
    outside = [c for c in categorical if c not in features]
    if outside:
        raise InputError("--categorical columns that are not features: {}".format(", ".join(outside)))
    undeclared = [c for c in features if c not in categorical]
    text = [c for c in undeclared if columns[c] in ("string", "boolean")]
    other = [c for c in undeclared if c not in text and columns[c] not in NUMERIC_TYPES]
    if other:
        raise InputError("columns of a type that cannot be learnt: {}; leave them out of --features".format(
            ", ".join("{} ({})".format(c, columns[c]) for c in other)))
    if text:
        print("notice: text columns {} are learnt as categorical (add them to --categorical to silence this)"
              .format(", ".join(text)), file=err)
    return features, [c for c in features if c in categorical or c in text]


def batch_learn(args, out=None, err=None):
    """Learns the batch constraints of the training files and writes their JSON document."""
    out, err = out or sys.stdout, err or sys.stderr
    check_output(args.out, "--out")
    _check_local_paths(args.training)
    from halden_tessel_utils.drift.batch.learning import learn_constraints

    file_format = _file_format(args)
    if not args.quiet:
        print("Starting Spark and reading {} ...".format(", ".join(args.training)), file=err)
    frame = read_frame(session(args.master), args.training, file_format)
    features, categorical = choose_columns(args, frame, err)
    constraint_set = learn_constraints(frame, features, categorical, bucket_count=args.buckets,
                                       progress=not args.quiet)
    document = constraint_set.to_json()
    write_json(args.out, document)

    width = max(len(name) for name in features)
    print("Columns:", file=out)
    for name in features:
        print("  {:<{}}  {}".format(name, width, "categorical" if name in categorical else "numeric"), file=out)
    kinds = {}
    for constraint in document["constraints"]:
        kinds[constraint["name"]] = kinds.get(constraint["name"], 0) + 1
    print("Learnt {} constraints over {} columns: {}".format(
        len(document["constraints"]), len(features), ", ".join("{} {}".format(n, k) for k, n in kinds.items())),
        file=out)
    print("Wrote {}".format(args.out), file=out)
    return EXIT_OK
