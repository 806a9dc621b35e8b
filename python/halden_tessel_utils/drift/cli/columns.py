"""Which CSV columns hold numbers: text columns are found before learning,
and payload cells that should be numbers but are not are found before
checking."""

import pandas as pd
from pandas.api.types import is_bool_dtype, is_numeric_dtype


def parse_numbers(column):
    """(numbers, bad): the column as numbers, and a mask of the cells that
    hold something that is not a number (these are missing in ``numbers``)."""
    if is_numeric_dtype(column) or is_bool_dtype(column):
        return column, pd.Series(False, index=column.index)
    numbers = pd.to_numeric(column, errors="coerce")
    return numbers, column.notna() & numbers.isna()


def first_bad_cell(column, bad):
    """A message fragment naming the first bad cell, e.g. "row 5: 'n/a '"
    (rows counted as in the file, the header being row 1)."""
    position = int(bad.to_numpy().argmax())
    return "row {}: {!r}".format(position + 2, column.iat[position])


def split_text_columns(frame, names):
    """(text, numeric with bad cells) among the named columns that were not
    read as numbers: a column is text when at most half of its present cells
    are numbers; otherwise its cells that are not numbers are mistakes.
    The second item maps each such column to its bad-cell mask."""
    text, damaged = [], {}
    for name in names:
        column = frame[name]
        numbers, bad = parse_numbers(column)
        if not bad.any():
            continue
        if 2 * int(numbers.notna().sum()) <= int(column.notna().sum()):
            text.append(name)
        else:
            damaged[name] = bad
    return text, damaged
