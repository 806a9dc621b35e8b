"""Readable drift explanations of a checked payload: which records violate
which constraints and why (the offending value and what was expected), and
summaries per column and per constraint, worst first, beside the share of
training records that the constraints flag themselves (the baseline).

The work is done on the marker matrix with numpy; only the few records that
are explained one by one are looked at in Python, so formatting costs little
beside the check itself."""

import numpy as np

from halden_tessel_utils.drift.evidence import explain

_KEY = "scoring_id"  # the result frame's record key; the other columns are constraint markers


def constraint_label(record):
    """A constraint as a result table names it: its type and columns, e.g.
    "catcat_distribution_constraint(gender, class)"."""
    return "{}({})".format(record["name"], ", ".join(map(str, record["columns"])))


def result_table(result_df, violations):
    """The marker table with its constraint columns named by ``constraint_label``
    (the identifier is added where two constraints would share a label)."""
    labels = {}
    for constraint_id in result_df.columns:
        if constraint_id in violations:
            label = constraint_label(violations[constraint_id])
            labels[constraint_id] = label if label not in labels.values() else "{} {}".format(label, constraint_id)
    return result_df.rename(columns=labels)


def _share(count, total):
    return "{:.1f} %".format(100.0 * count / total) if total else "-"


class Marks:
    """The violated constraints' markers of a result frame as one boolean matrix."""

    def __init__(self, result_df, violations):
        self.ids = [column for column in result_df.columns if column in violations]
        self.matrix = result_df[self.ids].to_numpy(dtype=bool) if self.ids else np.zeros((len(result_df), 0), bool)
        self.any = self.matrix.any(axis=1)
        self.per_constraint = dict(zip(self.ids, self.matrix.sum(axis=0).tolist()))

    def per_column(self, violations):
        """{column: records violating at least one constraint over it}, worst first."""
        columns = {}
        for i, constraint_id in enumerate(self.ids):
            for column in violations[constraint_id]["columns"]:
                columns.setdefault(column, []).append(i)
        counts = {column: int(self.matrix[:, positions].any(axis=1).sum()) for column, positions in columns.items()}
        return dict(sorted(counts.items(), key=lambda item: -item[1]))


def _record_lines(result_df, violations, marks, rows, payload, constraints):
    lines = []
    for row in rows:
        lines.append("  scoring_id {}:".format(result_df[_KEY].iat[row]))
        for i in np.flatnonzero(marks.matrix[row]):
            constraint_id = marks.ids[i]
            record = violations[constraint_id]
            lines.append("    {} {}".format(record["code"], record["message"]))
            if payload is not None and all(c in payload.columns for c in record["columns"]):
                values = [payload[c].iat[row] for c in record["columns"]]
                constraint = (constraints or {}).get(constraint_id)
                lines.append("      {}".format(explain(record, constraint, values)))
    return lines


def format_report(result_df, violations, max_records=10, payload=None, constraints=None, baseline=None):
    """The explanation lines: a headline, up to ``max_records`` per-record
    explanations (with evidence when the checked ``payload`` and the
    ``constraints`` by id are given), a per-column roll-up and a per-constraint
    summary, both worst first. ``baseline`` is the document's record of the
    training records the constraints flag ({"records", "violating",
    "columns"}); without it the baseline is reported as unknown."""
    marks = Marks(result_df, violations)
    total = len(result_df)
    violating = int(marks.any.sum())
    lines = [
        "Checked {} payload records against the constraints: {} violate at least one, "
        "{} constraints are violated.".format(total, violating, len(violations))
    ]
    if baseline:
        lines.append("Training baseline: {} of {} training records ({}) violate at least one.".format(
            baseline["violating"], baseline["records"], _share(baseline["violating"], baseline["records"])))
    else:
        lines.append("Training baseline: not recorded with these constraints.")
    if not violating:
        return lines

    rows = np.flatnonzero(marks.any)[:max(max_records, 0)]
    lines.append("")
    lines.append("Per-record explanations ({} of {} records):".format(len(rows), violating))
    lines.extend(_record_lines(result_df, violations, marks, rows, payload, constraints))

    lines.append("")
    lines.append("Per-column summary (records violating a constraint over the column):")
    lines.append("  {:<28}  {:>9}  {:>8}  {:>17}".format("column", "records", "share", "training baseline"))
    for column, count in marks.per_column(violations).items():
        expected = _share(baseline.get("columns", {}).get(column, 0), baseline["records"]) if baseline else "-"
        lines.append("  {:<28}  {:>9}  {:>8}  {:>17}".format(str(column), count, _share(count, total), expected))

    lines.append("")
    lines.append("Per-constraint summary:")
    lines.append("  {:<10}  {:<36}  {:<28}  {:>7}".format("code", "constraint", "columns", "records"))
    for constraint_id in sorted(marks.ids, key=lambda i: -marks.per_constraint[i]):
        record = violations[constraint_id]
        lines.append("  {:<10}  {:<36}  {:<28}  {:>7}".format(
            record["code"], record["name"], ", ".join(map(str, record["columns"])), marks.per_constraint[constraint_id]))
    return lines


def baseline_of(result_df, violations):
    """The baseline record of a check of the training data itself:
    {"records", "violating", "columns": {column: records}}."""
    marks = Marks(result_df, violations)
    return {
        "records": len(result_df),
        "violating": int(marks.any.sum()),
        "columns": marks.per_column(violations),
    }
