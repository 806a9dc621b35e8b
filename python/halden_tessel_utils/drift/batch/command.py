"""The command line's batch learning: a constraints document learnt with
Spark from Parquet or CSV files, in one pass over the data
(``learning.learn_constraints``). Spark runs in local mode unless a master
is given."""

import json
import sys


def add_parser(commands):
    """Adds the "batch-learn" command to an argparse sub-command set."""
    command = commands.add_parser(
        "batch-learn", help="learn batch constraints from Parquet or CSV files with Spark, in one pass")
    command.add_argument("--training", required=True, nargs="+",
                         help="training data: Parquet or CSV files or folders (CSV with a header row)")
    command.add_argument("--format", choices=("parquet", "csv"),
                         help="the files' format (default: from the first file's extension, else parquet)")
    command.add_argument("--label", default="", help="a label column, not learnt as a feature")
    command.add_argument("--categorical", default="", help="comma-separated categorical columns")
    command.add_argument("--features", default="",
                         help="comma-separated feature columns (default: every column but the label)")
    command.add_argument("--out", required=True, help="where to write the constraints JSON document")
    command.add_argument("--buckets", type=int, default=50, help="buckets per numeric column")
    command.add_argument("--master", help="Spark master URL (default: local mode on this machine's cores)")
    command.add_argument("--quiet", action="store_true", help="no progress display")
    command.set_defaults(handler=run)
    return command


def names(text):
    return [n.strip() for n in text.split(",") if n.strip()]


def session(master):
    if master is None:
        import os

        from halden_tessel_utils.common.spark import local_session

        return local_session(app_name="halden-tessel-batch-learn", cores=os.cpu_count() or 1)
    from pyspark.sql import SparkSession

    return SparkSession.builder.master(master).appName("halden-tessel-batch-learn").getOrCreate()


def read_frame(spark, paths, file_format):
    if file_format is None:
        file_format = "csv" if paths[0].lower().endswith(".csv") else "parquet"
    if file_format == "csv":
        return spark.read.csv(paths, header=True, inferSchema=True)
    return spark.read.parquet(*paths)


def run(args, out=None):
    """Learns and writes the document; returns the exit status."""
    out = out or sys.stdout
    from halden_tessel_utils.drift.batch.learning import learn_constraints

    spark = session(args.master)
    frame = read_frame(spark, args.training, args.format)
    categorical = names(args.categorical)
    features = names(args.features) or [c for c in frame.columns if c != args.label]
    unknown = [c for c in features + categorical if c not in frame.columns]
    if unknown:
        print("error: the training data has no column {}".format(", ".join(unknown)), file=sys.stderr)
        return 2
    constraint_set = learn_constraints(frame, features, categorical, bucket_count=args.buckets,
                                       progress=not args.quiet)
    document = constraint_set.to_json()
    with open(args.out, "w", encoding="utf-8") as stream:
        json.dump(document, stream, indent=1)
    print("Learnt {} constraints over {} columns; written to {}".format(
        len(document["constraints"]), len(document["columns"]), args.out), file=out)
    return 0
