"""Readable drift explanations of a checked payload: which records violate
which constraints, and a summary per violated constraint."""

_KEY = "scoring_id"  # the result frame's record key; the other columns are constraint markers


def violating_records(result_df, violations):
    """{scoring_id: [constraint id, ...]} for every record that violates at least one constraint, in row order."""
    marked = [column for column in result_df.columns if column in violations]
    records = {}
    for scoring_id, row in zip(result_df[_KEY], result_df[marked].to_numpy()):
        ids = [constraint_id for constraint_id, mark in zip(marked, row) if mark == 1]
        if ids:
            records[scoring_id] = ids
    return records


def format_report(result_df, violations, max_records=10):
    """The explanation lines: a headline, up to ``max_records`` per-record
    explanations and one summary line per violated constraint."""
    records = violating_records(result_df, violations)
    lines = [
        "Checked {} payload records against the constraints: {} violate at least one, "
        "{} constraints are violated.".format(len(result_df), len(records), len(violations))
    ]
    if not records:
        return lines
    shown = list(records.items())[:max(max_records, 0)]
    lines.append("")
    lines.append("Per-record explanations ({} of {} records):".format(len(shown), len(records)))
    for scoring_id, ids in shown:
        lines.append("  scoring_id {}:".format(scoring_id))
        for constraint_id in ids:
            record = violations[constraint_id]
            lines.append("    {} {}".format(record["code"], record["message"]))
    counts = {constraint_id: 0 for constraint_id in violations}
    for ids in records.values():
        for constraint_id in ids:
            counts[constraint_id] += 1
    lines.append("")
    lines.append("Per-constraint summary:")
    lines.append("  {:<10}  {:<36}  {:<28}  {:>7}".format("code", "constraint", "columns", "records"))
    for constraint_id, record in sorted(violations.items(), key=lambda item: -counts[item[0]]):
        lines.append(
            "  {:<10}  {:<36}  {:<28}  {:>7}".format(
                record["code"], record["name"], ", ".join(map(str, record["columns"])), counts[constraint_id]
            )
        )
    return lines
