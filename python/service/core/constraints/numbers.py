"""Numbers as messages and explanations show them: readable, not every digit
of a computed bound."""

import math


def readable(value):
    """A float in at most 6 significant digits, a whole one without its
    fraction (79.14125888022546 reads 79.1413, 512.0 reads 512); any other
    value as ``str`` gives it."""
    if isinstance(value, float):
        if math.isfinite(value) and value == int(value) and abs(value) < 1e15:
            return str(int(value))
        return "{:.6g}".format(value)
    return str(value)
