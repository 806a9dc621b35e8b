"""Spark filter conditions for the groups of a protected attribute.

The conditions are Spark column expressions, never SQL text: a column name or
a value that holds quotes, spaces, backticks or SQL words is compared as it
stands and cannot change the query.
"""

from functools import reduce
from operator import or_

import numpy as np
from pyspark.sql import functions as F

EQUAL = "=="
NOT_EQUAL = "!="


def column(name):
    """The column called exactly ``name``: quoted, so that dots, spaces and
    backticks in it are part of the name rather than field access or syntax."""
    if not isinstance(name, str):
        raise TypeError("A column name must be a string, got {}".format(type(name).__name__))
    return F.col("`{}`".format(name.replace("`", "``")))


def _literal(value):
    # numpy scalars (as pandas hands them out) become the plain values Spark knows.
    return F.lit(value.item() if isinstance(value, np.generic) else value)


class SQLUtils:
    @classmethod
    def get_cat_filter_query(cls, column_name, operator, values):
        """A condition keeping the rows whose column equals one of ``values``
        (operator "==") or none of them ("!="). None among the values stands
        for a missing value; an empty list keeps no row ("==") or every row ("!=")."""
        if operator not in (EQUAL, NOT_EQUAL):
            raise ValueError("Unsupported operator {!r} for a categorical filter; use '==' or '!='".format(operator))
        values = _as_list(values, "values")
        target = column(column_name)
        matches = reduce(or_, (target.eqNullSafe(_literal(value)) for value in values), F.lit(False))
        return matches if operator == EQUAL else ~matches

    @classmethod
    def get_num_filter_query(cls, column_name, ranges):
        """A condition keeping the rows whose column lies in one of ``ranges``,
        each a pair [lower, upper] with both ends included; None for an end
        leaves that side open. An empty list keeps no row."""
        target = column(column_name)
        conditions = []
        for bounds in _as_list(ranges, "ranges"):
            if not isinstance(bounds, (list, tuple)) or len(bounds) != 2:
                raise ValueError("A numeric range must be a pair [lower, upper], got {!r}".format(bounds))
            lower, upper = bounds
            condition = target.isNotNull()
            if lower is not None:
                condition = condition & (target >= _literal(lower))
            if upper is not None:
                condition = condition & (target <= _literal(upper))
            conditions.append(condition)
        return reduce(or_, conditions, F.lit(False))


def _as_list(values, name):
    if isinstance(values, (str, bytes)) or not hasattr(values, "__iter__"):
        raise TypeError("The {} of a filter must be a list, got {}".format(name, type(values).__name__))
    return list(values)
