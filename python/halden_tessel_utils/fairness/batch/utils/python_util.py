"""Small helpers over plain Python values."""

_MISSING = object()


def get(obj, path, default=None):
    """The value at a dotted ``path`` inside nested dictionaries and lists, or
    ``default`` when some step is missing.

    ``get({"a": {"b": [10, 20]}}, "a.b.1")`` is 20. A step into a list is a
    whole-number index (negative ones count from the end); a step into a
    dictionary is its key. A path that is not text, or an empty path, is
    taken as a single key.
    """
    steps = path.split(".") if isinstance(path, str) and path else [path]
    value = obj
    for step in steps:
        value = _step(value, step)
        if value is _MISSING:
            return default
    return value


def _step(value, step):
    if isinstance(value, dict):
        return value.get(step, _MISSING)
    if isinstance(value, (list, tuple)):
        try:
            return value[int(step)]
        except (ValueError, TypeError, IndexError):
            return _MISSING
    return _MISSING
