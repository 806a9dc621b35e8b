"""The straightforward pandas expressions of the constraint checks and of
the dense-range rule: the baselines of the benchmarks and the references the
tests compare the engine with."""

import json
import math

import numpy as np
import pandas as pd

from service.core.constraints import util


def mark(result_df, payload_rows, constraint_id):
    rows = result_df["scoring_id"].isin(payload_rows["scoring_id"])
    result_df.loc[rows, constraint_id] = 1


def check_numeric_distribution(constraint, payload, result_df):
    """Element by element: every value through is_distribution_outlier."""
    payload = payload.dropna(subset=constraint.columns)
    if payload.empty:
        return {}
    distribution = constraint.content.get("distribution")
    outliers = payload[constraint.columns[0]].map(
        lambda value: util.is_distribution_outlier(value, distribution)
    )
    if outliers.sum() == 0:
        return {}
    mark(result_df, payload[outliers], constraint.id)
    return constraint.get_violation_info("ZULDD9002E", constraint.columns)


def equal_to_any(series, keys):
    """Where `series == key` holds for some key (a comparison pandas refuses
    holds nowhere)."""
    equal = pd.Series(False, index=series.index)
    for key in keys:
        try:
            equal |= (series == key).fillna(False).astype(bool)
        except (TypeError, OverflowError):
            pass
    return equal


def check_unseen(constraint, payload, result_df):
    """Rows whose value equals no stored category."""
    payload = payload.dropna(subset=constraint.columns)
    column = constraint.columns[0]
    unseen = ~equal_to_any(payload[column], constraint.content["categories"])
    if not unseen.any():
        return {}
    mark(result_df, payload[unseen], constraint.id)
    return constraint.get_violation_info("ZULDD9006E", [column])


def check_category_intervals(constraint, payload, result_df):
    """Rows whose target lies outside the interval of a category their source equals."""
    source, target = constraint.source_column, constraint.target_column
    payload = payload.dropna(subset=[source, target])
    outside = pd.Series(False, index=payload.index)
    for entry in constraint.content["distributions"]:
        lower, upper = util.distribution_bounds(entry["distribution"])
        values = payload[target]
        outside |= equal_to_any(payload[source], [entry["category"]]) & ((values < lower) | (values > upper))
    if not outside.any():
        return {}
    mark(result_df, payload[outside], constraint.id)
    return constraint.get_violation_info("ZULDD9004E", [source, target])


def check_rare_combinations(constraint, payload, result_df):
    """Rows whose pair of values equals a stored rare combination."""
    source, target = constraint.source_column, constraint.target_column
    payload = payload.dropna(subset=[source, target])
    rare = pd.Series(False, index=payload.index)
    for entry in constraint.content["rare_combinations"]:
        rare |= equal_to_any(payload[source], [entry["source_value"]]) & equal_to_any(
            payload[target], entry["target_values"])
    if not rare.any():
        return {}
    mark(result_df, payload[rare], constraint.id)
    return constraint.get_violation_info("ZULDD9001E", [source, target])


def json_written_value(key):
    """The boolean or number a text mapping key was written from by JSON
    ("true", "1", "1.5"), or None."""
    if not isinstance(key, str):
        return None
    try:
        value = json.loads(key)
    except ValueError:
        return None
    if isinstance(value, (bool, int, float)) and json.dumps(value) == key:
        return value
    return None


def check_categorical_numeric_range(constraint, payload, result_df):
    """Per stored category: the payload rows of that category, filtered
    range by range with is_min_max_outlier."""
    payload = payload.dropna(subset=constraint.columns)
    if payload.empty:
        return {}
    source, target = constraint.source_column, constraint.target_column
    dtype = payload[source].dtype
    numpy_kind = dtype if isinstance(dtype, np.dtype) else getattr(dtype, "numpy_dtype", None)
    if not isinstance(dtype, np.dtype) and not getattr(dtype, "_is_numeric", False):
        numpy_kind = None
    found = False
    for key, ranges in constraint.content["ranges"].items():
        if numpy_kind is not None and np.issubdtype(numpy_kind, np.integer):
            compared = int(key)
        elif numpy_kind is not None and np.issubdtype(numpy_kind, np.number):
            compared = float(key)
        else:
            compared = key
        written_from = json_written_value(compared)
        # a key JSON turned into text matches as it was, too
        keys = [compared] if written_from is None else [compared, written_from]
        candidates = payload[equal_to_any(payload[source], keys)].copy()
        if candidates.empty:
            continue
        for bounds in ranges:
            outside = candidates[target].map(
                lambda value: util.is_min_max_outlier(value, col_min=bounds["min"], col_max=bounds["max"])
            )
            candidates = candidates[outside]
        if not candidates.empty:
            mark(result_df, candidates, constraint.id)
            found = True
    return constraint.get_violation_info("ZULDD9005E", constraint.columns) if found else {}


def _end_buffers(values, end_exceedance):
    """The buffers below and above an ascending sample (the evidence rule of the ranges)."""
    c = len(values)
    if c < 2:
        return 0.0, 0.0
    evidence = math.log(1.0 / ((c + 1.0) * end_exceedance))
    if not evidence > 0.0:
        return 0.0, 0.0
    k = min(max(int(round(math.sqrt(c))), 1), c - 1)
    below = above = 0.0
    for i in range(k):  # added in order (Python's sum() compensates, the engine does not)
        below += values[k] - values[i]
        above += values[c - 1 - i] - values[c - 1 - k]
    # The predictive (Lomax) tail of k excesses summing to S: S x (exp(evidence / k) - 1).
    return tuple(b if math.isfinite(b) else 0.0 for b in (s * math.expm1(evidence / k) for s in (below, above)))


def dense_ranges(values, gap_fraction=util.RANGE_GAP_FRACTION, iqr_fraction=util.RANGE_GAP_IQR_FRACTION,
                 min_values=util.RANGE_MIN_VALUES, end_exceedance=util.RANGE_END_EXCEEDANCE):
    """Sorted values cut at the gaps the dense-range rule calls wide; small
    pieces joined to the neighbour across the narrower gap; ends buffered;
    overlapping ranges merged."""
    values = pd.Series(values, dtype=float).dropna().sort_values().reset_index(drop=True)
    if values.empty:
        return []
    q1, q3 = values.quantile([0.25, 0.75])
    max_gap = max(gap_fraction * (values.iloc[-1] - values.iloc[0]), iqr_fraction * (q3 - q1))
    pieces = [list(piece) for _, piece in values.groupby((values.diff() > max_gap).cumsum())]
    while len(pieces) > 1:
        i = min(range(len(pieces)), key=lambda j: len(pieces[j]))
        if len(pieces[i]) >= min_values:
            break
        left = i - 1 if i == len(pieces) - 1 or (
            i > 0 and pieces[i][0] - pieces[i - 1][-1] <= pieces[i + 1][0] - pieces[i][-1]) else i
        pieces[left:left + 2] = [pieces[left] + pieces[left + 1]]
    ranges = []
    for piece in pieces:
        below, above = _end_buffers(piece, end_exceedance)
        low, high = piece[0] - below, piece[-1] + above
        if ranges and low <= ranges[-1]["max"]:
            last = ranges[-1]
            last.update(min=min(last["min"], low), max=max(last["max"], high), count=last["count"] + len(piece),
                        observed_max=piece[-1])
        else:
            ranges.append({"min": low, "max": high, "count": len(piece), "observed_min": piece[0],
                           "observed_max": piece[-1]})
    return ranges


def learn_categorical_numeric_ranges(training_data, source, target, value_counts):
    """Per frequent category: its target values and their dense ranges."""
    bound = 0.02 * len(training_data)
    ranges = {}
    for category, count in value_counts.items():
        if count < bound:
            continue
        values = training_data.loc[training_data[source] == category, target].dropna()
        if len(values):
            ranges[category] = dense_ranges(values)
    return ranges
