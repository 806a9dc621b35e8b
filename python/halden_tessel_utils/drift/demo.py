"""The service road on the bundled reference data: a client model is trained,
the drift trainer trains the drift detection model, learns the data
constraints and writes the archive, and a drifted payload is checked against
the constraints read back from the archive."""

import contextlib
import json
import os
import sys
import tarfile

import numpy as np

from halden_tessel_utils.drift.datasets import load_reference_data
from halden_tessel_utils.drift.dovrin import DriftTrainer
from halden_tessel_utils.drift.report import baseline_of, format_report
from service.core.entity.drift_archive import ARCHIVE_FILE_NAME, CONSTRAINTS_MEMBER

RANDOM_STATE = 7


def train_client_model(frame, feature_columns, categorical_columns, label_column):
    """The model being monitored: gradient boosting on one-hot categories and raw numbers."""
    # scikit-learn is imported where it is used: importing it costs about a second.
    from sklearn.compose import make_column_transformer
    from sklearn.ensemble import GradientBoostingClassifier
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import OneHotEncoder

    columns = make_column_transformer(
        (OneHotEncoder(handle_unknown="ignore"), categorical_columns), remainder="passthrough")
    model = make_pipeline(columns, GradientBoostingClassifier(random_state=RANDOM_STATE))
    return model.fit(frame[feature_columns], frame[label_column])


def rare_combination(training, first, second):
    """The least frequent pairing of two common values (each in at least 5 % of
    the rows) of two categorical columns; a pairing never seen counts 0."""
    common = [training[c].value_counts(normalize=True).loc[lambda share: share >= 0.05].index for c in (first, second)]
    pairs = training.groupby([first, second]).size()
    counts = {(a, b): int(pairs.get((a, b), 0)) for a in common[0] for b in common[1]}
    return min(counts, key=counts.get)


def drift_payload(records, training, numeric, categorical, rng):
    """A copy of ``records`` with three kinds of drift, one in eight records
    each: the first numeric column shifted beyond its training range, unseen
    values in the first two categorical columns, and their rarest pairing.
    Returns the payload (shuffled, with a "scoring_id") and a description."""
    payload = records.copy().reset_index(drop=True)
    size = len(payload) // 8
    first, second = categorical[:2]
    column = training[numeric]
    span = column.max() - column.min()
    shifted = payload.index[:size]
    payload.loc[shifted, numeric] = column.max() + span * (0.5 + rng.random(size))
    unseen = payload.index[size:2 * size]
    payload.loc[unseen, first] = "unseen {}".format(first)
    payload.loc[unseen, second] = "unseen {}".format(second)
    rare = payload.index[2 * size:3 * size]
    pairing = rare_combination(training, first, second)
    payload.loc[rare, first], payload.loc[rare, second] = pairing
    # Shuffled, so that the first explanations show every kind of drift.
    payload = payload.iloc[rng.permutation(len(payload))].reset_index(drop=True)
    payload.insert(0, "scoring_id", ["tx-{:04d}".format(i) for i in range(len(payload))])
    description = ("{} shifted beyond its training range, unseen {} and {} values, or the rare pairing "
                   "{}={!r} with {}={!r}".format(numeric, first, second, first, pairing[0], second, pairing[1]))
    return payload, description


def read_constraints(archive_path):
    """The constraints JSON document stored in a drift archive."""
    with tarfile.open(archive_path, "r:gz") as tar:
        return json.load(tar.extractfile(CONSTRAINTS_MEMBER))


def run_demo(out_dir, progress_bar=True, max_records=8, out=None):
    out = out or sys.stdout
    from sklearn.model_selection import train_test_split

    from service.core.constraints.entity import DataConstraintSet

    rng = np.random.default_rng(RANDOM_STATE)
    frame, features, categorical, label = load_reference_data()
    training, production = train_test_split(frame, test_size=0.2, random_state=RANDOM_STATE,
                                            stratify=frame[label])
    print("Reference data: {} records, features {}, categorical {}, label {!r}".format(
        len(frame), features, categorical, label), file=out)

    client = train_client_model(training, features, categorical, label)
    accuracy = client.score(production[features], production[label])
    print("Client model (gradient boosting) accuracy on held-back records: {:.3f}".format(accuracy), file=out)

    trainer = DriftTrainer(training, {
        "problem_type": "binary",
        "label_column": label,
        "feature_columns": features,
        "categorical_columns": categorical,
        "model_drift": {"score": client.predict_proba, "batch_size": 500},
    })
    # The learner's progress bars go to standard output; here to stderr, beside the results.
    with contextlib.redirect_stdout(sys.stderr):
        trainer.run(persist_archive=True, path_prefix=out_dir, file_name=ARCHIVE_FILE_NAME, progress_bar=progress_bar)
    archive_path = os.path.join(out_dir, ARCHIVE_FILE_NAME)
    with tarfile.open(archive_path, "r:gz") as tar:
        members = ", ".join(tar.getnames())
    print("Wrote {} ({} bytes): {}".format(archive_path, os.path.getsize(archive_path), members), file=out)

    model = trainer.drift_detection_model
    if model is not None:
        print("Drift detection model: client accuracy {:.3f}, predicted accuracy {:.3f} on its held-out split"
              .format(model.base_client_accuracy, model.base_predicted_accuracy), file=out)
    else:
        print("Drift detection model dropped: {}".format(trainer.ddm_message), file=out)

    numeric = [column for column in features if column not in categorical][0]
    payload, description = drift_payload(production, training, numeric, categorical, rng)
    payload_path = os.path.join(out_dir, "drifted_payload.csv")
    payload.drop(columns=[label]).to_csv(payload_path, index=False)
    features_only = payload[features]
    print("Drifted payload: {} records, written to {}; one in eight each has {}".format(
        len(payload), payload_path, description), file=out)
    print("  client accuracy on it: {:.3f}".format(client.score(features_only, payload[label])), file=out)
    if model is not None:
        print("  accuracy the drift detection model predicts for it: {:.3f}".format(
            model.predicted_accuracy(features_only, client.predict_proba(features_only))), file=out)

    constraint_set = DataConstraintSet()
    constraint_set.from_json(read_constraints(archive_path))
    checked = payload.drop(columns=[label])
    result_df, violations = constraint_set.check_violations(checked)
    # The share of training records the constraints flag themselves.
    baseline = baseline_of(*constraint_set.check_violations(training[features]))
    print("", file=out)
    for line in format_report(result_df, violations, max_records, checked, constraint_set.constraints, baseline):
        print(line, file=out)
    return result_df, violations
