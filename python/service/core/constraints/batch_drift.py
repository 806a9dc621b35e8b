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
cells of its profile and tests whether training and payload counts come
from one distribution: Pearson's chi-square test of homogeneity over all
cells (sparse cells pooled), which sees changes spread over many cells; an
exact binomial test of every single cell (the most extreme, corrected for
the number of cells), which sees one category that gained or lost many
records, however few it held in training (unseen categories, values beyond
the training range); and for numeric columns the rank-sum test over the
ordered bins, which sees values that moved up or down as a whole. The
column's p-value is the smallest, times the number of tests. The p-values
are adjusted with Holm's method, so that a payload drawn like the training
data raises an alarm on any column at most FAMILY_ALPHA of the time.

Effect sizes: the total variation distance (TVD: the share of records that
would have to move to another cell to turn one distribution into the other;
one category's share moved by 20 points is a TVD of 0.2), the population
stability index (PSI, for its familiar scale), and for numeric columns the
shift of the mean in training standard deviations. A column **drifts** when
its adjusted p-value is below FAMILY_ALPHA and the change may be material:
its TVD, or the shift of its mean, widened by EFFECT_MARGIN standard errors
of its measurement in the payload, reaches MIN_TVD or MIN_MEAN_SHIFT. With a
million records every p-value is tiny and the payload measures the effects
precisely, so only a material change is drift; in a payload of two hundred
records a small measured effect may hide a material one, and the test
decides. A column that is significant but whose change is surely smaller is
reported as a small change.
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
FAMILY_ALPHA = 0.025
#: The smallest total variation distance called drift: a tenth of the
#: records in other cells than training would have them.
MIN_TVD = 0.1
#: ... or the smallest shift of a numeric column's mean, in training standard
#: deviations (a scale of a column whose values mostly sit on zero moves few
#: records between cells, but moves the mean).
MIN_MEAN_SHIFT = 0.2
#: Standard errors by which a measured effect is widened before it is
#: compared with its threshold.
EFFECT_MARGIN = 2.0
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
    # NaN (no finite value, or one) is not JSON: stored as None.
    moments = {key: (None if np.isnan(profile[key]) else profile[key]) for key in ("mean", "std")}
    return {"kind": "numeric", "edges": profile["edges"], "counts": profile["counts"], **moments}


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
    middle = ["{} to {}".format(_number(lo), _number(hi)) if lo < hi else _number(hi) for lo, hi in zip(lows, edges[1:])]
    return ["below {}".format(_number(lows[0]))] + middle + ["above {}".format(_number(edges[-1])), "missing"]


def _finding(result):
    moved = "{:.0%} of the records moved".format(result["tvd"])
    if result["mean_shift"] is not None:
        moved += ", the mean by {:+.2f} sd".format(result["mean_shift"])
    if result["drift"]:
        return "drift: " + moved
    if result["significant"]:
        return "a small change: " + moved
    return "no drift"


def check_batch_drift(columns, payload):
    """Tests every profiled column of ``columns`` (name -> column record) that
    the payload holds. Returns a JSON-ready dictionary:

    - "verdict": "drift", "no drift" or "not tested" (fewer than MIN_RECORDS
      records, or no profiled column); "reason" says why;
    - "records", and the "settings" used;
    - "columns": per tested column, in record order, "column", "kind",
      "cells" (labels), "training_counts", "payload_counts", "statistic"
      (chi-square), "df", "cell_p_value", "rank_z", "p_value", "p_adjusted", "tvd", "psi",
      "mean_shift" (None for categorical columns), "significant", "drift",
      "finding" (a readable summary);
    - "untested": the columns that have no profile or that the payload lacks.
    """
    settings = {"alpha": FAMILY_ALPHA, "min_tvd": MIN_TVD, "min_mean_shift": MIN_MEAN_SHIFT,
                "effect_margin": EFFECT_MARGIN,
                "min_expected": MIN_EXPECTED, "min_records": MIN_RECORDS,
                "tests": "chi-square homogeneity, exact single-cell and (numeric columns) rank-sum", "correction": "Holm"}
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
    profiles = [columns[name].profile for name in tested]
    results = _batch_drift.test_columns([payload[name] for name in tested], profiles,
                                        FAMILY_ALPHA, MIN_TVD, MIN_MEAN_SHIFT, EFFECT_MARGIN, MIN_EXPECTED)
    for name, profile, result in zip(tested, profiles, results):
        entry = {"column": name, "kind": profile["kind"], "cells": cell_labels(profile),
                 "training_counts": list(profile["counts"])}
        entry.update(result)
        entry["finding"] = _finding(result)
        report["columns"].append(entry)
    drifted = [entry["column"] for entry in report["columns"] if entry["drift"]]
    report["verdict"] = DRIFT if drifted else NO_DRIFT
    report["reason"] = ("drift in {} of {} columns: {}".format(len(drifted), len(tested), ", ".join(map(str, drifted)))
                        if drifted else "no drift in any of {} columns".format(len(tested)))
    return report
