"""The drift detection model: the scoring contract, what it learns and its errors."""

import pickle

import numpy as np
import pytest
from conftest import CATEGORICAL, FEATURES, LABEL

from service.core.entity.drift_detection_model import CANDIDATES, DriftDetectionModel


def wrong_on_blue(features):
    """A client that is right except on blue records, where it predicts the opposite."""
    truth = ((features["x"] > 50) ^ (features["colour"] == "blue")).astype(int)
    return np.where(features["colour"] == "blue", 1 - truth, truth)


@pytest.fixture
def exact_frame(frame):
    """The small frame with a noise-free label."""
    exact = frame.copy()
    exact[LABEL] = ((exact["x"] > 50) ^ (exact["colour"] == "blue")).astype(int)
    return exact


def generate(frame, score, **options):
    model = DriftDetectionModel(LABEL, FEATURES, CATEGORICAL)
    arguments = {"optimise": False, "callback": None, "progress_bar": False, "batch_size": 5000, **options}
    model.generate(score, frame, *arguments.values())
    return model


def test_learns_where_the_client_is_wrong(exact_frame):
    model = generate(exact_frame, wrong_on_blue)
    blue = exact_frame[exact_frame["colour"] == "blue"]
    other = exact_frame[exact_frame["colour"] != "blue"]
    assert model.predict_proba(blue, wrong_on_blue(blue)).max() < 0.5
    assert model.predict_proba(other, wrong_on_blue(other)).min() > 0.5
    assert abs(model.base_client_accuracy - model.base_predicted_accuracy) < 0.1


def test_a_client_that_is_never_wrong(exact_frame):
    model = generate(exact_frame, lambda features: ((features["x"] > 50) ^ (features["colour"] == "blue")).astype(int))
    assert model.base_client_accuracy == model.base_predicted_accuracy == 1.0


@pytest.mark.parametrize("output", ["labels", "probabilities"])
def test_scores_in_batches_of_feature_columns(frame, client, output):
    batches = []

    def score(features):
        batches.append(features)
        return client.predict(features) if output == "labels" else client.predict_proba(features)

    model = generate(frame, score, batch_size=64)
    assert [len(batch) for batch in batches] == [64] * 6 + [16]
    assert all(list(batch.columns) == FEATURES for batch in batches)
    assert model.uses_probabilities is (output == "probabilities")
    probabilities = model.predict_proba(frame, score(frame))
    assert probabilities.shape == (len(frame),) and ((0 <= probabilities) & (probabilities <= 1)).all()


def test_search_picks_one_of_its_candidates_and_reports_progress(frame, client):
    steps = []
    model = generate(frame, client.predict_proba, optimise=True, callback=lambda step, start: steps.append(step))
    assert model.parameters in [dict(candidate) for candidate in CANDIDATES]
    assert steps == ["scoring", "training", "evaluation"]


def test_survives_pickling(frame, client):
    model = generate(frame, client.predict_proba)
    restored = pickle.loads(pickle.dumps(model))
    output = client.predict_proba(frame[FEATURES])
    assert np.array_equal(restored.predict_proba(frame, output), model.predict_proba(frame, output))


@pytest.mark.parametrize(
    "score, options, error, message",
    [
        (None, {}, TypeError, "score must be a function"),
        ("client", {"batch_size": 0}, ValueError, "batch_size must be a positive integer"),
        ("client", {"batch_size": 2.5}, ValueError, "batch_size must be a positive integer"),
        (lambda features: [1], {}, ValueError, "returned 1 predictions for 400 records"),
        (lambda features: np.ones((len(features), 3)) / 3, {}, ValueError, "probabilities for 3 classes"),
        (lambda features: np.full(len(features), "yes"), {}, ValueError, "share no value with the label column"),
    ],
)
def test_bad_scoring_setups_are_refused(frame, client, score, options, error, message):
    with pytest.raises(error, match=message):
        generate(frame, client.predict if score == "client" else score, **options)


def test_needs_labelled_records(frame, client):
    unlabelled = frame.head(20).assign(**{LABEL: np.nan})
    with pytest.raises(ValueError, match="at least 10 labelled training records, got 0"):
        generate(unlabelled, client.predict)


def test_prediction_needs_a_trained_model(frame):
    with pytest.raises(ValueError, match="not trained"):
        DriftDetectionModel(LABEL, FEATURES, CATEGORICAL).predict_proba(frame, np.zeros(len(frame)))


def test_unseen_categories_are_scored(frame, client):
    model = generate(frame, client.predict_proba)
    drifted = frame.head(5).assign(colour="purple")
    assert len(model.predict_proba(drifted, client.predict_proba(drifted[FEATURES]))) == 5
