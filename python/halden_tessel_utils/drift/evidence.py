"""The evidence of one violation: the offending payload value(s) and what the
constraint expected, e.g. "age = 93.5; training ranges [0.42, 74]" or
"gender = 'other': not seen in training; known: 'male', 'female'"."""

from service.core.constraints.constants import ConstraintName
from service.core.constraints.numbers import readable
from service.core.constraints.util import distribution_bounds

#: The violation name of a payload cell that should hold a number and does not
#: (the check reports it against the column's type, not against a constraint).
COLUMN_TYPE = "column_type"

#: How many known categories an explanation lists before "and N more".
SHOWN_CATEGORIES = 8


def show(value):
    """A payload or training value as an explanation shows it: texts quoted,
    numbers in at most 6 significant digits."""
    if isinstance(value, str):
        return repr(value)
    if hasattr(value, "item"):  # a numpy scalar
        return show(value.item())
    return readable(value)


def _categories(values):
    shown = ", ".join(show(v) for v in values[:SHOWN_CATEGORIES])
    more = len(values) - SHOWN_CATEGORIES
    return shown + (" and {} more".format(more) if more > 0 else "")


def _ranges(ranges):
    return ", ".join("[{}, {}]".format(show(r["min"]), show(r["max"])) for r in ranges)


def _interval(distribution):
    lower, upper = distribution_bounds(distribution)
    return "[{}, {}] ({} fit)".format(show(lower), show(upper), distribution.get("name"))


def _lookup(mapping, key):
    # JSON object keys are texts: a numeric category is stored as its text.
    if key in mapping:
        return mapping[key]
    for candidate in (show(key), str(key)):
        if candidate in mapping:
            return mapping[candidate]
    return None


def _category_entry(entries, category):
    for entry in entries:
        if entry["category"] == category or show(entry["category"]) == show(category):
            return entry
    return None


def explain(record, constraint, values):
    """The evidence text of one violation record on one payload record.
    ``constraint`` is the violated constraint (None for a column-type
    violation); ``values`` the record's values of the record's columns, in
    the order of ``record["columns"]``."""
    columns = record["columns"]
    pairs = ", ".join("{} = {}".format(c, show(v)) for c, v in zip(columns, values))
    if record["name"] == COLUMN_TYPE or constraint is None:
        return "{}: not a number, and the column holds numbers".format(pairs)
    content = constraint.content
    name = constraint.name
    if name is ConstraintName.CATEGORICAL_DISTRIBUTION_CONSTRAINT:
        return "{}: not seen in training; known: {}".format(pairs, _categories(content["categories"]))
    if name is ConstraintName.PELLICOT:
        return "{}; training ranges {}".format(pairs, _ranges(content["ranges"]))
    if name is ConstraintName.LUMIVAR:
        return "{}; expected within {}".format(pairs, _interval(content["distribution"]))
    category = values[0]
    if name is ConstraintName.CAT_NUM_RANGE_CONSTRAINT:
        ranges = _lookup(content["ranges"], category)
        return "{}; training ranges of {} = {}: {}".format(
            pairs, columns[0], show(category), _ranges(ranges) if ranges else "none")
    if name is ConstraintName.CAT_NUM_DISTRIBUTION_CONSTRAINT:
        entry = _category_entry(content["distributions"], category)
        expected = _interval(entry["distribution"]) if entry else "unknown"
        return "{}; expected within {} for {} = {}".format(pairs, expected, columns[0], show(category))
    if name is ConstraintName.CAT_CAT_DISTRIBUTION_CONSTRAINT:
        return "{}: a pairing that was rare in training".format(pairs)
    return pairs
