"""Batch drift: does a payload, taken as a whole, still look like the
training data, column by column?

The per-record constraints flag records that fall where training data never
was; they cannot see a column that moved as a whole but stayed inside its
learnt ranges (a scale by 1.5, a shift by one standard deviation, one
category's share halved). These tests can.

Learning keeps a compact **profile** of every learnt column in the column
record (and so in the constraint set's document, under "profile"):

- numeric columns: the training counts in bins between the column's deciles,
  plus one bin below the training minimum and one above the maximum;
- categorical columns: the counts of the PROFILE_CATEGORIES most frequent
  categories and of all the others together;

each followed by the number of missing values. Documents without profiles
still load; their columns are simply not tested.

Checking a payload of at least MIN_RECORDS records counts each column in the
cells of its profile and runs a chi-square test of homogeneity (training
against payload counts, sparse cells pooled) with the population stability
index (PSI) as its effect size. The p-values are adjusted with Holm's method,
so that a payload drawn like the training data raises an alarm on any column
at most FAMILY_ALPHA of the time. A column **drifts** when its adjusted
p-value is below FAMILY_ALPHA and its PSI is at least MIN_PSI: with a million
records every p-value is tiny, and only the size of the change tells drift
from the sampling noise of the training data itself. A column that is
significant with a smaller PSI is reported as a small change.
"""

import numpy as np
import pandas as pd

from service.core.constraints import _batch_drift
from service.core.constraints.constants import ColumnType

#: Bins between quantiles of a numeric column's training values.
PROFILE_BINS = 10
#: Categories kept by name in a categorical profile; the rest share one cell.
PROFILE_CATEGORIES = 50
#: Chance that a payload drawn like the training data raises any alarm.
FAMILY_ALPHA = 0.05
#: The smallest population stability index called drift (0.1 is the usual
#: bound between "no" and "moderate" change).
MIN_PSI = 0.1
#: Cells whose expected payload count is below this are pooled before the test.
MIN_EXPECTED = 5.0
#: Payloads with fewer records are not tested: too few to compare distributions.
MIN_RECORDS = 100

NO_DRIFT = "no drift"
DRIFT = "drift"
NOT_TESTED = "not tested"


def _plain(value):
    """A JSON-ready Python value (numpy scalars become Python numbers)."""
    return value.item() if isinstance(value, np.generic) else value


def column_profile(column, series):
    """The profile of a column record's training values, or None for a column
    that is not learnt (``skip_learning``)."""
    if column.skip_learning:
        return None
    if column.dtype is ColumnType.CATEGORICAL:
        counts = column.value_counts
        kept = counts.iloc[:PROFILE_CATEGORIES]
        present = int(counts.sum())
        return {
            "kind": "categorical",
            "values": [_plain(v) for v in kept.index],
            "counts": [int(c) for c in kept] + [present - int(kept.sum()), len(series) - present],
        }
    values = np.ascontiguousarray(pd.Series(series).to_numpy(dtype="float64", na_value=np.nan))
    profile = _batch_drift.numeric_profile(values, PROFILE_BINS)
    return {"kind": "numeric", "edges": profile["edges"], "counts": profile["counts"]}


def _number(x):
    return "{:.4g}".format(x + 0.0)  # + 0.0 turns -0.0 into 0.0


def cell_labels(profile):
    """Readable names of a profile's cells, in order."""
    if profile["kind"] == "categorical":
        return [str(v) for v in profile["values"]] + ["other values", "missing"]
    edges = profile["edges"]
    if not edges:
        return ["any value", "missing"]
    # The first edge lies just below the training minimum.
    lows = [np.nextafter(edges[0], np.inf)] + edges[1:-1]
    middle = ["{} to {}".format(_number(lo), _number(hi)) for lo, hi in zip(lows, edges[1:])]
    return ["below {}".format(_number(lows[0]))] + middle + ["above {}".format(_number(edges[-1])), "missing"]


def _finding(result):
    if result["drift"]:
        return "drift: the distribution changed (PSI {:.3f})".format(result["psi"])
    if result["significant"]:
        return "a small change (PSI {:.3f} below {})".format(result["psi"], MIN_PSI)
    return "no drift"


def check_batch_drift(columns, payload):
    """Tests every profiled column of ``columns`` (name -> column record) that
    the payload holds. Returns a JSON-ready dictionary:

    - "verdict": "drift", "no drift" or "not tested" (fewer than MIN_RECORDS
      records, or no profiled column); "reason" says why;
    - "records", and the "settings" used;
    - "columns": per tested column, in record order, "column", "kind",
      "cells" (labels), "training_counts", "payload_counts", "statistic",
      "df", "p_value", "p_adjusted", "psi", "significant", "drift", "finding";
    - "untested": the columns that have no profile or that the payload lacks.
    """
    settings = {"alpha": FAMILY_ALPHA, "min_psi": MIN_PSI, "min_expected": MIN_EXPECTED,
                "min_records": MIN_RECORDS, "test": "chi-square homogeneity", "effect_size": "PSI",
                "correction": "Holm"}
    tested, untested = [], []
    for name, column in columns.items():
        profile = getattr(column, "profile", None)
        (tested if profile and name in payload.columns else untested).append(name)
    report = {"verdict": NOT_TESTED, "reason": "", "records": len(payload), "settings": settings,
              "columns": [], "untested": untested}
    if len(payload) < MIN_RECORDS:
        report["reason"] = "a payload of {} records is too small to compare distributions (at least {})".format(
            len(payload), MIN_RECORDS)
        return report
    if not tested:
        report["reason"] = "no column of the payload has a training profile"
        return report
    reference = [list(columns[name].profile["counts"]) for name in tested]
    counts = [_batch_drift.payload_counts(payload[name], columns[name].profile) for name in tested]
    results = _batch_drift.test_columns(reference, counts, FAMILY_ALPHA, MIN_PSI, MIN_EXPECTED)
    for name, ref, pay, result in zip(tested, reference, counts, results):
        profile = columns[name].profile
        entry = {"column": name, "kind": profile["kind"], "cells": cell_labels(profile),
                 "training_counts": ref, "payload_counts": pay}
        entry.update(result)
        entry["finding"] = _finding(result)
        report["columns"].append(entry)
    drifted = [entry["column"] for entry in report["columns"] if entry["drift"]]
    report["verdict"] = DRIFT if drifted else NO_DRIFT
    report["reason"] = ("drift in {} of {} columns: {}".format(len(drifted), len(tested), ", ".join(map(str, drifted)))
                        if drifted else "no drift in any of {} columns".format(len(tested)))
    return report
