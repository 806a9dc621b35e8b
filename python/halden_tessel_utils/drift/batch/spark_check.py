"""Checking a Spark payload against a batch constraint set where it lives:
every partition is checked by the same pandas check as a local payload
(``mapInPandas``), so the driver never collects the payload.

The set travels to the executors as its JSON document and is rebuilt once per
partition. The result is a Spark frame with the payload's "scoring_id" (when
it has one) and one boolean column per constraint, named by its id.
"""

import functools


def _marks_schema(constraint_set, frame):
    from pyspark.sql.types import BooleanType, StructField, StructType

    fields = []
    if "scoring_id" in frame.columns:
        fields.append(frame.schema["scoring_id"])
    fields += [StructField(str(ct_id), BooleanType(), False) for ct_id in constraint_set.constraints]
    return StructType(fields)


def _check_partition(document, batches):
    from halden_tessel_utils.drift.batch.constraints.entity import DataConstraintSet

    constraint_set = DataConstraintSet()
    constraint_set.from_json(document)
    for batch in batches:
        marks, _ = constraint_set.check_violations(batch)
        yield marks.reset_index(drop=True)


def check_spark(constraint_set, frame):
    """A Spark frame of the marks of every constraint of ``constraint_set`` on
    the Spark payload ``frame``: its "scoring_id" (when present) and one
    boolean column per constraint. Lazy: nothing runs until it is used."""
    document = constraint_set.to_json()
    needed = {"scoring_id"} & set(frame.columns)
    for ct in constraint_set.constraints.values():
        needed.update(ct.columns)
    missing = sorted(set(needed) - set(frame.columns))
    if missing:
        raise KeyError("the payload has no column {}".format(", ".join(repr(m) for m in missing)))
    payload = frame.select(*[c for c in frame.columns if c in needed])
    return payload.mapInPandas(functools.partial(_check_partition, document), _marks_schema(constraint_set, frame))
