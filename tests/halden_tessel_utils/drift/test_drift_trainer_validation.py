"""Construction of the drift trainer: validation messages, flags and configuration defaults."""

import pandas as pd
import pytest
from conftest import FEATURES, LABEL, drift_input

from halden_tessel_utils.drift.dovrin import DriftTrainer

UNSUPPORTED = (
    "Drift detection is not supported for {}. Supported types for model drift are: ['binary', 'multiclass']. "
    "Supported types for data drift are: ['binary', 'multiclass', 'regression']"
)
NON_EMPTY = "'feature_columns should be a non empty list"


@pytest.mark.parametrize(
    "changes, message",
    [
        ({"problem_type": None}, UNSUPPORTED.format(None)),
        ({"problem_type": "ranking"}, UNSUPPORTED.format("ranking")),
        ({"label_column": None}, "'label_column':None missing in training data"),
        ({"label_column": "target"}, "'label_column':target missing in training data"),
        ({"feature_columns": None}, NON_EMPTY),
        ({"feature_columns": tuple(FEATURES)}, NON_EMPTY),
        ({"feature_columns": []}, NON_EMPTY),
        ({"feature_columns": "x"}, NON_EMPTY),
        ({"feature_columns": ["x", "nope"]}, "Feature columns missing in training data.Details:['nope']"),
        ({"categorical_columns": "colour"}, "'categorical_columns' should be a list of values"),
        ({"categorical_columns": ("colour",)}, "'categorical_columns' should be a list of values"),
        ({"categorical_columns": ["colour", LABEL]},
         "'categorical_columns' should be subset of feature columns.Details:['label']"),
        # The first failing check decides.
        ({"label_column": "target", "feature_columns": None}, "'label_column':target missing in training data"),
        ({"feature_columns": ["nope"], "categorical_columns": "x"},
         "Feature columns missing in training data.Details:['nope']"),
    ],
)
def test_invalid_input_is_refused_with_its_message(frame, changes, message):
    config = drift_input(**changes)
    with pytest.raises(Exception) as raised:
        DriftTrainer(frame, config)
    assert type(raised.value) is Exception
    assert str(raised.value) == message


def test_absent_problem_type_is_named_none(frame):
    config = drift_input()
    del config["problem_type"]
    with pytest.raises(Exception, match="not supported for None"):
        DriftTrainer(frame, config)


@pytest.mark.parametrize(
    "problem_type, model_drift, data_drift",
    [("binary", True, True), ("multiclass", True, True), ("regression", False, True)],
)
def test_problem_type_sets_the_drift_flags(frame, problem_type, model_drift, data_drift):
    trainer = DriftTrainer(frame, drift_input(problem_type=problem_type))
    assert (trainer._enable_model_drift, trainer._enable_data_drift) == (model_drift, data_drift)


@pytest.mark.parametrize("categorical", ["absent", None, []])
def test_categorical_columns_may_be_absent_or_empty(frame, categorical):
    config = drift_input()
    if categorical == "absent":
        del config["categorical_columns"]
    else:
        config["categorical_columns"] = categorical
    assert DriftTrainer(frame, config).categorical_columns == (None if categorical == "absent" else categorical)


def test_defaults_of_a_minimal_configuration(frame):
    config = {"problem_type": "binary", "label_column": LABEL, "feature_columns": list(FEATURES)}
    trainer = DriftTrainer(frame, config)
    assert trainer.training_data_frame is frame
    assert (trainer.label_column, trainer.feature_columns, trainer.categorical_columns) == (LABEL, FEATURES, None)
    assert (trainer.drift_detection_model, trainer.constraints, trainer.ddm_message, trainer.ddm_properties) == (
        None, None, None, None)
    assert (trainer.optimise, trainer.score, trainer.batch_size) == (True, None, 5000)
    assert (trainer.check_for_ddm_quality, trainer.ddm_quality_check_threshold) == (True, 0.3)
    assert (trainer.two_column_learner_limit, trainer.categorical_unique_threshold) == (200, 0.8)
    assert trainer.user_overrides == []
    assert trainer.user_overrides is not DriftTrainer(frame, config).user_overrides
    assert trainer.enable_drift is True


def test_configured_values_are_kept(frame, client):
    overrides = [{"columns": ["x"], "learn": False}]
    config = drift_input(
        client,
        model_drift={"optimise": True, "batch_size": 7, "ddm_quality_check_threshold": 0.1},
        data_drift={"two_column_learner_limit": 3, "categorical_unique_threshold": 0.5, "user_overrides": overrides},
    )
    trainer = DriftTrainer(training_dataframe=frame, drift_detection_input=config)
    assert trainer.score == client.predict_proba
    assert (trainer.optimise, trainer.batch_size, trainer.ddm_quality_check_threshold) == (True, 7, 0.1)
    assert (trainer.two_column_learner_limit, trainer.categorical_unique_threshold) == (3, 0.5)
    assert trainer.user_overrides is overrides


@pytest.mark.parametrize(
    "raw, wanted",
    [(False, False), ("false", False), ("False", False), (0, False), (0.0, False),
     ("no", True), (None, True), (True, True), (1, True), ("FALSE", True), ("absent", True)],
)
def test_quality_check_setting_is_normalised(frame, raw, wanted):
    config = drift_input()
    if raw != "absent":
        config["model_drift"]["check_for_ddm_quality"] = raw
    assert DriftTrainer(frame, config).check_for_ddm_quality is wanted


def test_disabled_drift_validates_nothing(frame):
    trainer = DriftTrainer(frame, {"enable_drift": False, "problem_type": "ranking"})
    assert trainer.enable_drift is False
    assert not hasattr(trainer, "_enable_model_drift")
    assert not hasattr(trainer, "training_data_frame")
    assert trainer.run() is None


@pytest.mark.parametrize(
    "frame_value, config, error",
    [
        (pd.DataFrame({LABEL: [1]}), ["not", "a", "dict"], TypeError),
        ([[1, 2]], {"problem_type": "binary", "label_column": LABEL}, AttributeError),
        (pd.DataFrame({LABEL: [1], "x": [1]}),
         {"problem_type": "binary", "label_column": LABEL, "feature_columns": ["x"], "model_drift": []},
         AttributeError),
    ],
)
def test_malformed_arguments_raise_their_errors(frame_value, config, error):
    with pytest.raises(error):
        DriftTrainer(frame_value, config)


def test_a_configuration_that_is_not_a_dictionary_names_the_argument(frame):
    with pytest.raises(TypeError) as raised:
        DriftTrainer(frame, None)
    assert str(raised.value) == (
        "Argument 'drift_detection_input' has incorrect type (expected dict, got NoneType)")

