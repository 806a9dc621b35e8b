"""Strict reading of a constraint set's JSON document.

``DataConstraintSet.from_json`` stays permissive: it takes what it finds, so
a document with a misspelt "constraints" key loads as an empty set and checks
every payload as clean. ``validate_document`` is the step a caller runs
before trusting a document that may have been edited by hand: it refuses
anything the learners could not have written, with a message that names the
constraint id and the field, e.g.

    constraint 3f2a... (numeric_range_constraint on age): content.ranges[0]: min 80 is above max 17
"""

import math

from service.core.constraints.constants import ColumnType, ConstraintKind, ConstraintName

#: Top-level keys of a document. "baseline" is optional: the command line's
#: ``learn`` records there how many training records the constraints flag.
DOCUMENT_KEYS = ("version", "columns", "constraints", "baseline")
CONSTRAINT_KEYS = ("name", "id", "kind", "columns", "content")

#: The parameters of each distribution family the engine fits, and those that
#: must be positive.
DISTRIBUTION_PARAMETERS = {
    "normal": ("mean", "std"),
    "lognormal": ("mu", "sigma"),
    "exponential": ("loc", "scale"),
    "uniform": ("low", "high"),
    "gamma": ("shape", "scale"),
}
POSITIVE_PARAMETERS = ("std", "sigma", "scale", "shape")

SINGLE_COLUMN_TYPES = (
    ConstraintName.CATEGORICAL_DISTRIBUTION_CONSTRAINT,
    ConstraintName.PELLICOT,
    ConstraintName.LUMIVAR,
)


class ConstraintDocumentError(ValueError):
    """A constraints document that must not be used; the message says where and why."""


def _fail(where, field, problem):
    raise ConstraintDocumentError("{}: {}: {}".format(where, field, problem) if field else "{}: {}".format(where, problem))


def _is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _finite(value, where, field):
    if not _is_number(value):
        _fail(where, field, "{!r} is not a number".format(value))
    if not math.isfinite(value):
        _fail(where, field, "{} is not a finite number".format(value))
    return value


def _count(value, where, field):
    if not isinstance(value, int) or isinstance(value, bool):
        _fail(where, field, "{!r} is not a whole number".format(value))
    if value < 0:
        _fail(where, field, "{} is negative".format(value))
    return value


def _list(value, where, field, non_empty=True):
    if not isinstance(value, list):
        _fail(where, field, "must be a list, not {}".format(type(value).__name__))
    if non_empty and not value:
        _fail(where, field, "is empty")
    return value


def _object(value, where, field):
    if not isinstance(value, dict):
        _fail(where, field, "must be an object, not {}".format(type(value).__name__))
    return value


def _category(value, where, field):
    if not (isinstance(value, str) or _is_number(value) or isinstance(value, bool)):
        _fail(where, field, "{!r} is not a text or a number".format(value))
    if _is_number(value) and not math.isfinite(value):
        _fail(where, field, "{} is not a finite number".format(value))
    return value


def _unique(values, where, field):
    seen = set()
    for value in values:
        key = (type(value).__name__, value)
        if key in seen:
            _fail(where, field, "{!r} occurs twice".format(value))
        seen.add(key)


def _objects(value, where, field):
    """(field path, entry) of each entry of a non-empty list of objects."""
    for i, entry in enumerate(_list(value, where, field)):
        at = "{}[{}]".format(field, i)
        yield at, _object(entry, where, at)


def _ranges(ranges, where, field):
    for at, entry in _objects(ranges, where, field):
        for key in ("min", "max"):
            if key not in entry:
                _fail(where, at, 'has no "{}"'.format(key))
            _finite(entry[key], where, "{}.{}".format(at, key))
        if entry["min"] > entry["max"]:
            _fail(where, at, "min {} is above max {}".format(entry["min"], entry["max"]))
        if "count" in entry:
            _count(entry["count"], where, at + ".count")


def validate_distribution(distribution, where, field):
    """A fitted distribution: a known family with finite parameters in their
    domain, and finite ordered "lower"/"upper" bounds when stored."""
    _object(distribution, where, field)
    family = distribution.get("name")
    if family not in DISTRIBUTION_PARAMETERS:
        _fail(where, field + ".name", "unknown distribution family {!r}; known: {}".format(
            family, ", ".join(DISTRIBUTION_PARAMETERS)))
    parameters = _object(distribution.get("parameters"), where, field + ".parameters")
    for key in DISTRIBUTION_PARAMETERS[family]:
        at = "{}.parameters.{}".format(field, key)
        if key not in parameters:
            _fail(where, at, "is missing for the {} family".format(family))
        _finite(parameters[key], where, at)
        if key in POSITIVE_PARAMETERS and parameters[key] <= 0:
            _fail(where, at, "{} must be positive".format(parameters[key]))
    if family == "uniform" and parameters["low"] > parameters["high"]:
        _fail(where, field + ".parameters", "low {} is above high {}".format(parameters["low"], parameters["high"]))
    if "lower" in distribution or "upper" in distribution:
        lower = _finite(distribution.get("lower"), where, field + ".lower")
        upper = _finite(distribution.get("upper"), where, field + ".upper")
        if lower > upper:
            _fail(where, field, "lower {} is above upper {}".format(lower, upper))
    if "tail_probability" in distribution:
        tail = _finite(distribution["tail_probability"], where, field + ".tail_probability")
        if not 0 < tail < 1:
            _fail(where, field + ".tail_probability", "{} is not between 0 and 1".format(tail))


def _categorical_distribution(content, where):
    categories = _list(content.get("categories"), where, "content.categories")
    counts = _list(content.get("counts"), where, "content.counts")
    if len(counts) != len(categories):
        _fail(where, "content.counts", "holds {} counts for {} categories".format(len(counts), len(categories)))
    for i, (category, count) in enumerate(zip(categories, counts)):
        _category(category, where, "content.categories[{}]".format(i))
        _count(count, where, "content.counts[{}]".format(i))
    _unique(categories, where, "content.categories")
    if "unseen_accepted" in content:
        accepted = _object(content["unseen_accepted"], where, "content.unseen_accepted")
        _finite(accepted.get("origin"), where, "content.unseen_accepted.origin")
        if not _finite(accepted.get("step"), where, "content.unseen_accepted.step") > 0:
            _fail(where, "content.unseen_accepted.step", "{} is not positive".format(accepted["step"]))
        _ranges(accepted.get("ranges"), where, "content.unseen_accepted.ranges")


def _numeric_range(content, where):
    _ranges(content.get("ranges"), where, "content.ranges")


def _numeric_distribution(content, where):
    validate_distribution(content.get("distribution"), where, "content.distribution")


def _catnum_range(content, where):
    ranges = _object(content.get("ranges"), where, "content.ranges")
    if not ranges:
        _fail(where, "content.ranges", "is empty")
    for category, category_ranges in ranges.items():
        _ranges(category_ranges, where, "content.ranges[{!r}]".format(category))


def _catnum_distribution(content, where):
    for at, entry in _objects(content.get("distributions"), where, "content.distributions"):
        _category(entry.get("category"), where, at + ".category")
        validate_distribution(entry.get("distribution"), where, at + ".distribution")
    _unique([entry["category"] for entry in content["distributions"]], where, "content.distributions")


def _catcat_distribution(content, where):
    for at, entry in _objects(content.get("rare_combinations"), where, "content.rare_combinations"):
        _category(entry.get("source_value"), where, at + ".source_value")
        for j, value in enumerate(_list(entry.get("target_values"), where, at + ".target_values")):
            _category(value, where, "{}.target_values[{}]".format(at, j))


CONTENT_CHECKS = {
    ConstraintName.CATEGORICAL_DISTRIBUTION_CONSTRAINT: _categorical_distribution,
    ConstraintName.PELLICOT: _numeric_range,
    ConstraintName.LUMIVAR: _numeric_distribution,
    ConstraintName.CAT_NUM_RANGE_CONSTRAINT: _catnum_range,
    ConstraintName.CAT_NUM_DISTRIBUTION_CONSTRAINT: _catnum_distribution,
    ConstraintName.CAT_CAT_DISTRIBUTION_CONSTRAINT: _catcat_distribution,
}


def _constraint_label(index, doc):
    """How a message names a constraint: its id, else its position, with its type and columns."""
    name = doc.get("id") if isinstance(doc.get("id"), str) and doc.get("id") else "number {}".format(index + 1)
    kind = doc.get("name") if isinstance(doc.get("name"), str) else "?"
    columns = doc.get("columns")
    if isinstance(columns, list) and all(isinstance(c, str) for c in columns):
        return "constraint {} ({} on {})".format(name, kind, ", ".join(columns))
    return "constraint {} ({})".format(name, kind)


def _validate_constraint(index, doc, column_names):
    where = _constraint_label(index, doc) if isinstance(doc, dict) else "constraint number {}".format(index + 1)
    _object(doc, where, "")
    unknown = [key for key in doc if key not in CONSTRAINT_KEYS]
    if unknown:
        _fail(where, unknown[0], "unknown field; a constraint has {}".format(", ".join(CONSTRAINT_KEYS)))
    for key in CONSTRAINT_KEYS:
        if key not in doc:
            _fail(where, key, "is missing")
    try:
        name = ConstraintName(doc["name"])
    except ValueError:
        _fail(where, "name", "unknown constraint type {!r}; known: {}".format(
            doc["name"], ", ".join(member.value for member in ConstraintName)))
    if not isinstance(doc["id"], str) or not doc["id"].strip():
        _fail(where, "id", "{!r} is not a non-empty text".format(doc["id"]))
    kind = ConstraintKind.SINGLE_COLUMN if name in SINGLE_COLUMN_TYPES else ConstraintKind.TWO_COLUMN
    if doc["kind"] != kind.value:
        _fail(where, "kind", "{!r} should be {!r} for this type".format(doc["kind"], kind.value))
    columns = _list(doc["columns"], where, "columns")
    wanted = 1 if kind is ConstraintKind.SINGLE_COLUMN else 2
    if len(columns) != wanted:
        _fail(where, "columns", "names {} columns; this type covers {}".format(len(columns), wanted))
    for i, column in enumerate(columns):
        if not isinstance(column, str) or not column:
            _fail(where, "columns[{}]".format(i), "{!r} is not a column name".format(column))
        if column_names is not None and column not in column_names:
            _fail(where, "columns[{}]".format(i), "{!r} has no column record in the document".format(column))
    if len(columns) == 2 and columns[0] == columns[1]:
        _fail(where, "columns", "names {!r} twice".format(columns[0]))
    content = _object(doc["content"], where, "content")
    if kind is ConstraintKind.TWO_COLUMN:
        for key, column in (("source_column", columns[0]), ("target_column", columns[1])):
            if content.get(key) != column:
                _fail(where, "content." + key, "{!r} differs from the columns {}".format(content.get(key), columns))
    CONTENT_CHECKS[name](content, where)
    return name


def _validate_column_record(index, doc):
    where = "column record {}".format(index + 1)
    _object(doc, where, "")
    name = doc.get("name")
    if not isinstance(name, str) or not name:
        _fail(where, "name", "{!r} is not a column name".format(name))
    where = "column record {!r}".format(name)
    try:
        ColumnType(doc.get("dtype"))
    except ValueError:
        _fail(where, "dtype", "{!r} is not one of {}".format(doc.get("dtype"), ", ".join(t.value for t in ColumnType)))
    counts = doc.get("value_counts")
    if counts is not None:
        _object(counts, where, "value_counts")
        values = _list(counts.get("values"), where, "value_counts.values", non_empty=False)
        numbers = _list(counts.get("counts"), where, "value_counts.counts", non_empty=False)
        if len(values) != len(numbers):
            _fail(where, "value_counts.counts", "holds {} counts for {} values".format(len(numbers), len(values)))
        for i, number in enumerate(numbers):
            _count(number, where, "value_counts.counts[{}]".format(i))
    return name


def _validate_baseline(baseline):
    where = "document"
    _object(baseline, where, "baseline")
    records = _count(baseline.get("records"), where, "baseline.records")
    violating = _count(baseline.get("violating"), where, "baseline.violating")
    if violating > records:
        _fail(where, "baseline.violating", "{} is above the {} records".format(violating, records))
    for column, count in _object(baseline.get("columns", {}), where, "baseline.columns").items():
        _count(count, where, "baseline.columns[{!r}]".format(column))


def validate_document(document, supported_versions):
    """Checks a constraint set's JSON document strictly. Returns the number of
    constraints of each type, {type name: count}, in order of first
    appearance; raises ``ConstraintDocumentError`` at the first fault."""
    where = "document"
    _object(document, where, "")
    unknown = [key for key in document if key not in DOCUMENT_KEYS]
    if unknown:
        _fail(where, repr(unknown[0]), "unknown top-level key; a constraints document has {}".format(
            ", ".join(DOCUMENT_KEYS)))
    if document.get("version") not in supported_versions:
        _fail(where, "version", "{!r} is not a supported version ({})".format(
            document.get("version"), ", ".join(supported_versions)))
    if "constraints" not in document:
        _fail(where, "constraints", "is missing: the document holds no constraint")
    column_names = None
    if "columns" in document:
        column_names = set()
        for i, doc in enumerate(_list(document["columns"], where, "columns", non_empty=False)):
            name = _validate_column_record(i, doc)
            if name in column_names:
                _fail("column record {!r}".format(name), "name", "occurs twice")
            column_names.add(name)
    constraints = _list(document["constraints"], where, "constraints", non_empty=False)
    if not constraints:
        _fail(where, "constraints", "is empty: the document holds no constraint")
    counts, ids = {}, set()
    for i, doc in enumerate(constraints):
        name = _validate_constraint(i, doc, column_names)
        if doc["id"] in ids:
            _fail(_constraint_label(i, doc), "id", "{!r} is used by an earlier constraint too".format(doc["id"]))
        ids.add(doc["id"])
        counts[name.value] = counts.get(name.value, 0) + 1
    if "baseline" in document:
        _validate_baseline(document["baseline"])
    return counts
