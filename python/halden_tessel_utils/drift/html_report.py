"""The drift report as one self-contained HTML file: no script, font or
picture is fetched from anywhere, so it opens offline and can be mailed.

From top to bottom: the verdict (the batch drift tests' and the per-record
constraints'), per column the training and payload distributions drawn over
each other with the batch test's result, the violated constraints with their
counts and evidence, and the records that violate the most constraints.

    write_html_report("drift.html", constraint_set, payload)
"""

import html

WORST_RECORDS = 10
EVIDENCE_VALUES = 5
CHART_WIDTH, CHART_HEIGHT = 480, 170
_TRAINING_COLOUR, _PAYLOAD_COLOUR = "#8a94a6", "#d9480f"

_STYLE = """
body { font-family: system-ui, sans-serif; margin: 2rem auto; max-width: 70rem; color: #1f2933; }
h1 { font-size: 1.5rem; } h2 { font-size: 1.2rem; margin-top: 2rem; }
.verdict { padding: 1rem 1.25rem; border-radius: 6px; font-size: 1.1rem; }
.verdict.drift { background: #fff0e6; border-left: 6px solid #d9480f; }
.verdict.clean { background: #ebfbee; border-left: 6px solid #2b8a3e; }
.verdict.untested { background: #f1f3f5; border-left: 6px solid #868e96; }
.verdict strong { font-size: 1.3rem; }
.columns { display: flex; flex-wrap: wrap; gap: 1rem; }
.column { border: 1px solid #dee2e6; border-radius: 6px; padding: 0.75rem; width: 31.5rem; box-sizing: border-box; }
.column svg { width: 100%; height: auto; }
.column.drift { border-color: #d9480f; }
.column h3 { margin: 0 0 0.25rem 0; font-size: 1rem; }
.finding { font-size: 0.9rem; margin: 0.25rem 0; }
.numbers { font-size: 0.8rem; color: #52606d; }
table { border-collapse: collapse; font-size: 0.85rem; width: 100%; }
th, td { border-bottom: 1px solid #dee2e6; padding: 0.3rem 0.5rem; text-align: left; vertical-align: top; }
th { background: #f8f9fa; }
td.count { text-align: right; white-space: nowrap; }
.legend span { display: inline-block; width: 0.8rem; height: 0.8rem; margin: 0 0.3rem 0 0.8rem; vertical-align: middle; }
code { font-size: 0.8rem; }
"""


def _records_and_constraints(result_df, violations):
    """[(scoring_id, [constraint id, ...])] of every record that violates at least one constraint."""
    marked = [c for c in result_df.columns if c in violations]
    marks = result_df[marked].to_numpy() > 0
    return [(sid, [c for c, hit in zip(marked, row) if hit])
            for sid, row in zip(result_df["scoring_id"], marks) if row.any()]


def _e(value):
    return html.escape(str(value))


def _share(part, whole):
    return "{:.1%}".format(part / whole) if whole else "-"


def _chart(entry):
    """An SVG of the training shares (grey) and payload shares (orange) of a
    column's cells, drawn over each other."""
    labels, training, payload = entry["cells"], entry["training_counts"], entry["payload_counts"]
    keep = [i for i in range(len(labels)) if training[i] or payload[i]]
    train_total, pay_total = sum(training) or 1, sum(payload) or 1
    shares = [(training[i] / train_total, payload[i] / pay_total) for i in keep]
    top = max([max(pair) for pair in shares] + [1e-9])
    slot = CHART_WIDTH / max(len(keep), 1)
    plot_height = CHART_HEIGHT - 60
    parts = ['<svg viewBox="0 0 {} {}" role="img" aria-label="training and payload distributions of {}">'.format(
        CHART_WIDTH, CHART_HEIGHT, _e(entry["column"]))]
    for n, (i, (t, p)) in enumerate(zip(keep, shares)):
        x = n * slot
        for share, colour, opacity, inset in ((t, _TRAINING_COLOUR, 0.55, 0.08), (p, _PAYLOAD_COLOUR, 0.6, 0.25)):
            height = plot_height * share / top
            parts.append('<rect x="{:.1f}" y="{:.1f}" width="{:.1f}" height="{:.1f}" fill="{}" fill-opacity="{}">'
                         '<title>{}: {} {}</title></rect>'.format(
                             x + slot * inset, 10 + plot_height - height, slot * (1 - 2 * inset), height,
                             colour, opacity, _e(labels[i]), "training" if colour == _TRAINING_COLOUR else "payload",
                             "{:.1%}".format(share)))
        label = labels[i] if len(labels[i]) <= 14 else labels[i][:13] + "\u2026"
        y = 22 + plot_height
        parts.append('<text x="{:.1f}" y="{}" font-size="10" text-anchor="end" transform="rotate(-35 {:.1f} {})">{}</text>'.format(
            x + slot / 2 + 4, y, x + slot / 2 + 4, y, _e(label)))
    parts.append('<line x1="0" x2="{}" y1="{}" y2="{}" stroke="#adb5bd"/></svg>'.format(
        CHART_WIDTH, 10 + plot_height, 10 + plot_height))
    return "".join(parts)


def _column_card(entry):
    numbers = "p (Holm) {:.3g} &middot; TVD {:.3f} &middot; PSI {:.3f}".format(
        entry["p_adjusted"], entry["tvd"], entry["psi"])
    if entry.get("mean_shift") is not None:
        numbers += " &middot; mean shift {:+.2f} sd".format(entry["mean_shift"])
    return ('<div class="column{}"><h3>{}</h3><p class="finding">{}</p><p class="numbers">{}</p>{}</div>'.format(
        " drift" if entry["drift"] else "", _e(entry["column"]), _e(entry["finding"]), numbers, _chart(entry)))


def _learnt(constraint):
    """A short text of what the constraint learnt, as evidence of a violation."""
    content = constraint.content or {}
    if "ranges" in content and isinstance(content["ranges"], list):
        return "ranges " + ", ".join("[{:.4g}, {:.4g}]".format(r["min"], r["max"]) for r in content["ranges"])
    if "distribution" in content:
        d = content["distribution"]
        return "{} distribution, values within [{:.4g}, {:.4g}]".format(d["name"], d["lower"], d["upper"])
    if "ranges" in content:
        return "ranges for {} categories".format(len(content["ranges"]))
    if "distributions" in content:
        return "intervals for {} categories".format(len(content["distributions"]))
    if "categories" in content:
        return "{} categories seen in training".format(len(content["categories"]))
    if "rare_combinations" in content:
        pairs = content["rare_combinations"]
        return "{} value pairs rare in training".format(sum(len(t) for t in pairs.values()) if isinstance(pairs, dict) else len(pairs))
    return ""


def _flagged_values(payload, rows, columns):
    """The most frequent value combinations of the constraint's columns among the flagged rows."""
    present = [c for c in columns if c in payload.columns]
    if not present or not len(rows):
        return ""
    counts = payload.loc[rows, present].astype(str).agg(" / ".join, axis=1).value_counts()
    return ", ".join("{} ({})".format(_e(value), count) for value, count in counts.head(EVIDENCE_VALUES).items())


def _violations_table(constraint_set, payload, result_df, violations):
    rows = []
    order = sorted(violations, key=lambda cid: -int((result_df[cid] > 0).sum()) if cid in result_df else 0)
    for cid in order:
        record = violations[cid]
        flagged = result_df.index[result_df[cid] > 0] if cid in result_df else []
        constraint = constraint_set.constraints.get(cid)
        rows.append("<tr><td><code>{}</code></td><td>{}</td><td>{}</td><td class=\"count\">{} ({})</td>"
                    "<td>{}<br><small>learnt: {}</small><br><small>flagged values: {}</small></td></tr>".format(
                        _e(record["code"]), _e(record["name"]), _e(", ".join(map(str, record["columns"]))),
                        len(flagged), _share(len(flagged), len(result_df)), _e(record["message"]),
                        _e(_learnt(constraint)) if constraint is not None else "",
                        _flagged_values(payload, flagged, record["columns"])))
    if not rows:
        return "<p>No record violates a constraint.</p>"
    return ("<table><tr><th>code</th><th>constraint</th><th>columns</th><th>records</th><th>explanation and evidence</th></tr>"
            + "".join(rows) + "</table>")


def _worst_records(payload, result_df, violations):
    records = _records_and_constraints(result_df, violations)
    worst = sorted(records, key=lambda item: -len(item[1]))[:WORST_RECORDS]
    if not worst:
        return "<p>No record violates a constraint.</p>"
    positions = {sid: i for i, sid in enumerate(result_df["scoring_id"])}
    rows = []
    for scoring_id, ids in worst:
        columns = list(dict.fromkeys(c for cid in ids for c in violations[cid]["columns"] if c in payload.columns))
        row = payload.iloc[positions[scoring_id]]
        values = ", ".join("{} = {}".format(_e(c), _e(row[c])) for c in columns)
        messages = "<br>".join("<code>{}</code> {}".format(_e(violations[cid]["code"]), _e(violations[cid]["message"]))
                               for cid in ids)
        rows.append("<tr><td>{}</td><td class=\"count\">{}</td><td>{}</td><td>{}</td></tr>".format(
            _e(scoring_id), len(ids), values, messages))
    return ("<table><tr><th>scoring_id</th><th>constraints</th><th>values</th><th>explanations</th></tr>"
            + "".join(rows) + "</table>")


def _verdict(drift, result_df, violations):
    flagged = len(_records_and_constraints(result_df, violations))
    records = len(result_df)
    per_record = "{} of {} records ({}) violate at least one of the per-record constraints; {} constraints are violated.".format(
        flagged, records, _share(flagged, records), len(violations))
    if drift["verdict"] == "drift":
        css, title = "drift", "Drift"
    elif drift["verdict"] == "no drift":
        css, title = "clean", "No drift"
    else:
        css, title = "untested", "Batch drift not tested"
    return '<div class="verdict {}"><strong>{}</strong> &mdash; {}.<br>{}</div>'.format(
        css, title, _e(drift["reason"]), _e(per_record))


def render_html_report(constraint_set, payload, result_df=None, violations=None, drift=None, title="Drift report"):
    """The report as HTML text. ``result_df``, ``violations`` and ``drift``
    are computed from the constraint set when not given."""
    if "scoring_id" not in payload.columns:
        payload = payload.assign(scoring_id=range(len(payload)))
    if result_df is None or violations is None:
        result_df, violations = constraint_set.check_violations(payload)
    if drift is None:
        drift = constraint_set.check_drift(payload)
    payload = payload.reset_index(drop=True)
    result_df = result_df.reset_index(drop=True)
    cards = "".join(_column_card(entry) for entry in sorted(drift["columns"], key=lambda e: (not e["drift"], e["p_adjusted"])))
    untested = ""
    if drift.get("untested"):
        untested = "<p class=\"numbers\">Not tested (no training profile, or not in the payload): {}</p>".format(
            _e(", ".join(map(str, drift["untested"]))))
    settings = drift["settings"]
    method = ("Per column, training and payload counts are compared by {} tests, corrected by {} for {} columns "
              "(family-wise false-alarm rate {}); a column drifts when the change is significant and may be "
              "material: at least {:.0%} of the records moved (TVD) or the mean moved by {} standard deviations."
              ).format(settings["tests"], settings["correction"], len(drift["columns"]), settings["alpha"],
                       settings["min_tvd"], settings["min_mean_shift"])
    return """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>{title}</title><style>{style}</style></head>
<body>
<h1>{title}</h1>
{verdict}
<h2>Columns: training and payload distributions</h2>
<p class="numbers">{method}</p>
<p class="legend"><span style="background:{train_colour}"></span>training<span style="background:{pay_colour}"></span>payload</p>
<div class="columns">{cards}</div>
{untested}
<h2>Violated constraints</h2>
{violated}
<h2>Records violating the most constraints</h2>
{worst}
<script>document.documentElement.dataset.rendered = String(document.querySelectorAll("svg").length);</script>
</body></html>
""".format(title=_e(title), style=_STYLE, verdict=_verdict(drift, result_df, violations), method=_e(method),
           train_colour=_TRAINING_COLOUR, pay_colour=_PAYLOAD_COLOUR, cards=cards or "<p>No column was tested.</p>",
           untested=untested, violated=_violations_table(constraint_set, payload, result_df, violations),
           worst=_worst_records(payload, result_df, violations))


def write_html_report(path, constraint_set, payload, result_df=None, violations=None, drift=None):
    """Writes the report to ``path`` (UTF-8) and returns the batch drift result."""
    if drift is None:
        drift = constraint_set.check_drift(payload)
    with open(path, "w", encoding="utf8") as handle:
        handle.write(render_html_report(constraint_set, payload, result_df, violations, drift))
    return drift
