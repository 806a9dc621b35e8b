"""The drift report: one self-contained HTML file with the verdict on top,
per-column distributions, violated constraints and the worst records; it
renders in a real headless browser."""

import re
import shutil
import subprocess

import pytest

from halden_tessel_utils.drift.datasets import load_reference_data
from halden_tessel_utils.drift.html_report import render_html_report, write_html_report
from service.core.constraints.manager import DataConstraintMgr


@pytest.fixture(scope="module")
def learnt():
    frame, features, categorical, _ = load_reference_data()
    train = frame.sample(frac=0.7, random_state=0)
    constraint_set = DataConstraintMgr().learn_constraints(train, features, categorical, False)
    payload = frame.drop(train.index).sample(300, random_state=1).copy()
    payload["age"] = payload["age"] + train["age"].std()       # batch drift
    payload.loc[payload.index[:20], "gender"] = "unknown"     # unseen values
    payload["scoring_id"] = ["tx-{:04d}".format(i) for i in range(len(payload))]
    return constraint_set, payload


@pytest.fixture(scope="module")
def report(learnt, tmp_path_factory):
    constraint_set, payload = learnt
    path = tmp_path_factory.mktemp("report") / "drift.html"
    drift = write_html_report(path, constraint_set, payload)
    return path, path.read_text(encoding="utf8"), drift


def test_the_verdict_comes_first_then_columns_violations_and_records(report):
    _, text, drift = report
    assert drift["verdict"] == "drift"
    positions = [text.index(marker) for marker in (
        'class="verdict drift"', "Columns: training and payload distributions", "Violated constraints",
        "Records violating the most constraints")]
    assert positions == sorted(positions)
    # One chart per tested column, each with its finding.
    assert text.count("<svg") == len(drift["columns"]) == 7
    for entry in drift["columns"]:
        assert entry["finding"] in text
    assert "ZULDD9006E" in text and "unknown (20)" in text  # the unseen values, with evidence
    assert re.search(r"tx-\d{4}", text)


def test_the_file_needs_nothing_from_outside(report):
    _, text, _ = report
    assert not re.search(r"https?://|<link|\bsrc=|@import|url\(", text)


def test_text_from_the_data_is_escaped(learnt):
    constraint_set, payload = learnt
    hostile = payload.copy()
    hostile.loc[hostile.index[:3], "gender"] = "<script>alert(1)</script>"
    text = render_html_report(constraint_set, hostile)
    assert "<script>alert(1)</script>" not in text
    assert "&lt;script&gt;alert(1)&lt;/script&gt;" in text


def test_a_small_payload_is_reported_as_not_tested(learnt):
    constraint_set, payload = learnt
    text = render_html_report(constraint_set, payload.head(20))
    assert 'class="verdict untested"' in text and "too small" in text


CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")


@pytest.mark.skipif(CHROMIUM is None, reason="Chromium is not installed (scripts/setup.sh installs it)")
def test_renders_in_a_headless_browser_without_errors(report, tmp_path):
    path, _, drift = report
    common = [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--enable-logging=stderr",
              "--host-resolver-rules=MAP * ~NOTFOUND", "--user-data-dir={}".format(tmp_path / "profile")]
    dom = subprocess.run(common + ["--dump-dom", path.as_uri()], capture_output=True, text=True, timeout=120)
    assert dom.returncode == 0, dom.stderr[-2000:]
    # The page's own script ran after every chart was parsed.
    assert 'data-rendered="{}"'.format(len(drift["columns"])) in dom.stdout
    assert "Uncaught" not in dom.stderr and "Failed to load resource" not in dom.stderr
    shot = tmp_path / "drift.png"
    result = subprocess.run(common + ["--window-size=1280,2000", "--screenshot={}".format(shot), path.as_uri()],
                            capture_output=True, text=True, timeout=120)
    # A blank page of this size compresses to a few kilobytes; the charts do not.
    assert result.returncode == 0 and shot.stat().st_size > 50_000, result.stderr[-2000:]
