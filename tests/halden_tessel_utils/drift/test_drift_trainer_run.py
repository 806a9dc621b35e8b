"""Training runs of the drift trainer: the model quality check, constraint learning and run."""

import io
import tarfile
import warnings

import pytest
from conftest import FEATURES, drift_input
from fixed_accuracy import FixedAccuracyModel

from halden_tessel_utils.drift import dovrin
from halden_tessel_utils.drift.dovrin import DriftTrainer
from service.core.entity.drift_detection_model import DriftDetectionModel

QUALITY_MESSAGE = (
    "The trained drift detection model did not meet quality standards . Drop in accuracy cannot be detected."
)


@pytest.fixture
def fixed_accuracies(monkeypatch):
    """Makes the trainer build models that report the given (client, predicted) accuracies."""
    monkeypatch.setattr(dovrin, "DriftDetectionModel", FixedAccuracyModel)

    def choose(client_accuracy, predicted_accuracy):
        monkeypatch.setattr(FixedAccuracyModel, "accuracies", (client_accuracy, predicted_accuracy))

    return choose


@pytest.mark.parametrize(
    "client_accuracy, predicted_accuracy, passes",
    [(0.75, 0.5, True), (0.5, 0.75, True), (0.875, 0.5, False), (0.5, 0.875, False), (0.9, 0.9, True)],
)
def test_quality_check_at_its_threshold(frame, client, fixed_accuracies, client_accuracy, predicted_accuracy, passes):
    fixed_accuracies(client_accuracy, predicted_accuracy)
    trainer = DriftTrainer(frame, drift_input(client))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        trainer.generate_drift_detection_model(client.predict_proba, optimise=False, progress_bar=False,
                                               ddm_quality_check_threshold=0.25)
    if passes:
        assert isinstance(trainer.drift_detection_model, FixedAccuracyModel)
        assert (trainer.ddm_message, trainer.ddm_properties, trainer._enable_model_drift) == (None, None, True)
        assert caught == []
        return
    assert trainer.drift_detection_model is None
    assert trainer._enable_model_drift is False
    assert trainer.ddm_message == QUALITY_MESSAGE
    assert list(trainer.ddm_properties.items()) == [
        ("model_drift_enabled", "false"),
        ("base_model_accuracy", client_accuracy),
        ("base_predicted_accuracy", predicted_accuracy),
        ("message", QUALITY_MESSAGE),
    ]
    assert [(w.category, str(w.message)) for w in caught] == [(UserWarning, QUALITY_MESSAGE)]


@pytest.mark.parametrize("setting", [False, "false", "False", 0])
def test_run_skips_the_quality_check_when_configured_off(frame, client, fixed_accuracies, setting):
    fixed_accuracies(1.0, 0.0)
    trainer = DriftTrainer(frame, drift_input(client, model_drift={"check_for_ddm_quality": setting}))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        trainer.run(progress_bar=False)
    assert isinstance(trainer.drift_detection_model, FixedAccuracyModel)


def test_run_uses_the_configured_threshold(frame, client, fixed_accuracies):
    fixed_accuracies(0.875, 0.625)
    config = drift_input(client, model_drift={"ddm_quality_check_threshold": 0.2})
    with pytest.warns(UserWarning, match="did not meet quality standards"):
        DriftTrainer(frame, config).run(progress_bar=False)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        DriftTrainer(frame, drift_input(client)).run(progress_bar=False)  # 0.3 by default


def test_binary_run_trains_a_real_model_and_learns_constraints(frame, client):
    steps = []
    trainer = DriftTrainer(frame, drift_input(client))
    archive = trainer.run(callback=lambda step, start: steps.append(step), progress_bar=False)
    model = trainer.drift_detection_model
    assert isinstance(model, DriftDetectionModel)
    assert 0.5 <= model.base_client_accuracy <= 1 and 0 <= model.base_predicted_accuracy <= 1
    assert steps == ["scoring", "training", "evaluation"]
    assert trainer.constraints.learned_constraints()
    with tarfile.open(fileobj=io.BytesIO(archive)) as tar:
        assert tar.getnames() == ["drift_detection_model.pkl", "ddm_properties.json", "data_drift_constraints.json"]


def test_regression_run_learns_constraints_only(frame):
    trainer = DriftTrainer(frame, drift_input(problem_type="regression"))
    trainer.run(progress_bar=False)
    assert trainer.drift_detection_model is None
    assert trainer.constraints.learned_constraints()


def test_a_configuration_without_categorical_columns_learns_numeric_constraints(frame):
    config = drift_input(problem_type="regression", feature_columns=["x", "y"])
    del config["categorical_columns"]
    trainer = DriftTrainer(frame, config)
    trainer.run(progress_bar=False)
    assert trainer.constraints.learned_constraints()
    assert list(trainer.constraints.columns) == ["x", "y"]


def test_a_copy_of_the_training_frame_reaches_the_model(frame, client):
    seen = []

    def score(features):
        seen.append(features)
        return client.predict(features)

    before = frame.copy()
    trainer = DriftTrainer(frame, drift_input(client, model_drift={"score": score, "batch_size": 150}))
    trainer.run(progress_bar=False)
    assert [len(batch) for batch in seen] == [150, 150, 100]
    assert all(list(batch.columns) == FEATURES for batch in seen)
    assert frame.equals(before)


@pytest.mark.parametrize("limit, two_column", [(len(FEATURES), True), (len(FEATURES) - 1, False)])
def test_two_column_learner_limit(frame, limit, two_column):
    trainer = DriftTrainer(frame, drift_input(problem_type="regression",
                                              data_drift={"two_column_learner_limit": limit}))
    trainer.run(progress_bar=False)
    kinds = {constraint.kind.value for constraint in trainer.constraints.constraints.values()}
    assert ("two_column" in kinds) is two_column
    assert "single_column" in kinds


@pytest.mark.parametrize(
    "arguments, message",
    [
        ({"path_prefix": 1}, "Argument 'path_prefix' has incorrect type (expected str, got int)"),
        ({"path_prefix": None}, "Argument 'path_prefix' has incorrect type (expected str, got NoneType)"),
        ({"file_name": b"a.tar.gz"}, "Argument 'file_name' has incorrect type (expected str, got bytes)"),
    ],
)
def test_run_refuses_paths_that_are_not_text_before_anything_runs(frame, client, arguments, message):
    trainer = DriftTrainer(frame, drift_input(client))
    with pytest.raises(TypeError) as raised:
        trainer.run(**arguments)
    assert str(raised.value) == message
    assert (trainer.drift_detection_model, trainer.constraints) == (None, None)
    with pytest.raises(TypeError):
        DriftTrainer(frame, {"enable_drift": False}).run(**arguments)


def test_run_persists_the_archive_file(frame, tmp_path):
    trainer = DriftTrainer(frame, drift_input(problem_type="regression"))
    assert trainer.run(persist_archive=1, path_prefix=str(tmp_path / "out"), file_name="a.tgz",
                       progress_bar=0) is None
    with tarfile.open(tmp_path / "out" / "a.tgz") as tar:
        assert tar.getnames() == ["ddm_properties.json", "data_drift_constraints.json"]


def test_a_model_without_a_scoring_function_is_refused(frame):
    with pytest.raises(TypeError, match="score must be a function"):
        DriftTrainer(frame, drift_input()).run(progress_bar=False)
