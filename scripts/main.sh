#!/usr/bin/env bash
# Sets everything up, then runs the main job on the bundled reference data (the
# Titanic passengers and crew): trains a client model, trains the drift
# detection model and learns the data constraints with the drift trainer,
# writes the archive, and explains the drift of a drifted payload; then the batch
# road on Spark (learn, save the constraint set, load it, check a drifted payload).
# Extra arguments go to the demo, e.g. --out-dir DIR, --max-records N, --quiet.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
.venv/bin/python -m halden_tessel_utils.fairness.demo
.venv/bin/halden-tessel demo --out-dir build/drift-demo "$@"
.venv/bin/python -m halden_tessel_utils.drift.batch.demo --out-dir build/drift-demo
