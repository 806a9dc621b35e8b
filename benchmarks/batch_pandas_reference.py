"""The straightforward pandas expressions of the batch constraint checks: the
baselines of the batch benchmarks and the references the tests compare the
engine with. Ranges are merged and buffered in plain Python, and every range
and every rare combination is one pandas expression over the payload."""

import math

import numpy as np

BUFFER_FRACTION = 0.05


def numeric_keys(keys):
    """Every key as an integer, or every key as a float when any key is a
    float or does not convert to an integer."""
    if not any(isinstance(k, (float, np.floating)) for k in keys):
        try:
            return [int(k) for k in keys]
        except (ValueError, OverflowError):
            pass
    return [float(k) for k in keys]


def buffered_ranges(content):
    """The widened ranges of a numeric range constraint's content."""
    stored = content["ranges"]
    keys = list(stored)
    lower = numeric_keys(keys)
    upper_bounds = content.get("upper_bounds") or {}
    step = min(np.diff(lower)) if len(lower) > 1 else 0
    ranges = []
    for key, low in zip(keys, lower):
        high = upper_bounds.get(key)
        ranges.append([low, low + step if high is None else float(high), stored[key]])
    ranges.sort(key=lambda r: r[0])
    merged = []
    for r in ranges:
        if merged and r[0] <= merged[-1][1]:
            merged[-1][1] = max(merged[-1][1], r[1])
            merged[-1][2] += r[2]
        else:
            merged.append(list(r))
    limits = []
    for low, high, count in merged:
        if count <= 0:
            continue
        width = high - low
        buffer = 0 if not math.isfinite(width) else BUFFER_FRACTION * width
        limits.append((low - buffer, high + buffer))
    return limits


def check_numeric_range(constraint, payload, result_df):
    """One ``between`` per buffered range, ORed, then inverted."""
    column = payload[constraint.columns[0]]
    for lower, upper in buffered_ranges(constraint.content):
        result_df[constraint.id] = result_df[constraint.id] | column.between(lower, upper)
    # A missing value lies in no range; nullable columns give <NA> there.
    result_df[constraint.id] = (~result_df[constraint.id]).fillna(True).astype(bool)


def check_catcat(constraint, payload, result_df):
    """Per rare-combination record: source equality AND target ``isin``."""
    source, target = payload[constraint.source_column], payload[constraint.target_column]
    for record in constraint.content["rare_combinations"]:
        matched = (source == record["source_value"]) & target.isin(record["target_values"])
        result_df[constraint.id] = result_df[constraint.id] | matched


def check_unseen(constraint, payload, result_df):
    """Values present and not among the stored category texts (numbers compared as numbers)."""
    column = payload[constraint.columns[0]]
    keys = list(constraint.content["frequency_distribution"])
    if column.dtype.kind in "iuf":
        numbers = []
        for key in keys:
            try:
                numbers.append(float(key))
            except ValueError:
                pass
        known = column.isin(numbers)
    else:
        known = column.isin(keys)
    result_df[constraint.id] = result_df[constraint.id] | (~known & column.notna())


def check_category_ranges(constraint, payload, result_df):
    """Per stored category: its rows whose target lies within none of its
    ranges (all of them for a category without ranges), missing targets aside."""
    source, target = payload[constraint.source_column], payload[constraint.target_column]
    numeric = source.dtype.kind in "iuf"
    for key, ranges in constraint.content["ranges"].items():
        if numeric:
            try:
                key = float(key)
            except ValueError:
                continue
        rows = source == key
        inside = target.isna()
        for r in ranges:
            inside = inside | target.between(r["min"], r["max"])
        result_df[constraint.id] = result_df[constraint.id] | (rows & ~inside)
