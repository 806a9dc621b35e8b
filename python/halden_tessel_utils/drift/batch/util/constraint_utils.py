"""Helpers of the batch constraint types and learners: plain numbers for JSON
keys, buffered range limits, constraint identifiers and category keys."""

import json
import numbers
import uuid

import numpy as np

from halden_tessel_utils.drift.batch import _batch_kernels as _kernels

#: Identifiers of batch constraints are version-5 UUIDs in this namespace, so
#: the same constraint learnt twice (by either learner) keeps its identifier.
CONSTRAINT_ID_NAMESPACE = uuid.UUID("6f1c2b0e-3d4a-5b8c-9e7f-0a1b2c3d4e5f")

#: The share of a merged range's width that its limits are widened by, on
#: each side (the numeric range rule of the engine).
RANGE_BUFFER_FRACTION = _kernels.RANGE_BUFFER_FRACTION


def get_limits_with_buffer(min, max):  # noqa: A002 - the names callers pass by
    """The limits (lower, upper) of the range [min, max] widened on each side by
    ``RANGE_BUFFER_FRACTION`` of its width. A range of width 0 keeps its limits;
    an infinite end stays infinite and widens nothing."""
    return _kernels.limits_with_buffer(float(min), float(max))


def get_primitive_value(x):
    """``x`` as a plain Python integer or float (numpy scalars included), as a
    JSON document stores it. A bool becomes 0 or 1; anything that is not a real
    number raises TypeError."""
    if isinstance(x, (bool, np.bool_)):
        return int(x)
    if isinstance(x, numbers.Integral):
        return int(x)
    if isinstance(x, numbers.Real):
        return float(x)
    raise TypeError("expected a real number, got {}".format(type(x).__name__))


def get_constraint_id(constraint_name, columns):
    """The identifier of the constraint named ``constraint_name`` (a
    ``ConstraintName``) over the column names ``columns``: a version-5 UUID
    text, the same for the same name and columns, different for any other."""
    key = json.dumps([constraint_name.value, [str(c) for c in columns]])
    return str(uuid.uuid5(CONSTRAINT_ID_NAMESPACE, key))


def get_processed_key(key):
    """The text under which a category value is stored in a frequency
    distribution, the same before and after a JSON round trip: the value's
    ``str``, with numpy scalars taken as Python values and whole floats written
    as integers, so 3, 3.0 and numpy's int64(3) all give "3"."""
    if isinstance(key, np.generic):
        key = key.item()
    if isinstance(key, float) and key.is_integer():
        key = int(key)
    return str(key)
