"""CorrelationUtils: proxies of a protected attribute found by a Spark model,
and the selection of correlated attributes from coefficients."""

import numpy as np
import pytest
from indirect_bias_frames import MODULE_LOGGER, messages, proxy_frame
from pyspark.ml.linalg import DenseVector

from halden_tessel_utils.fairness.batch.utils import constants
from halden_tessel_utils.fairness.batch.utils.indirect_bias import brenthaw
from halden_tessel_utils.fairness.batch.utils.indirect_bias.brenthaw import CorrelationUtils

FEATURES = ["relationship", "colour", "noise", "age"]
CATEGORICAL = ["relationship", "colour"]


class RecordingUtils(CorrelationUtils):
    """Keeps the details of the last model it built (a subclass replaces one step)."""
    details = None

    @classmethod
    def build_correlation_identification_model(cls, data, features, categorical_features, label_column):
        cls.details = super().build_correlation_identification_model(
            data, features, categorical_features, label_column)
        return cls.details


@pytest.fixture(scope="module")
def frame(spark):
    return spark.createDataFrame(proxy_frame())


def test_module_constants():
    assert (brenthaw.MODEL_ACCURACY_THRESHOLD, brenthaw.CORRELATION_COEFFICIENT_THRESHOLD,
            brenthaw.CUMULATIVE_CORRELATION_COEFFICIENT_THRESHOLD, brenthaw.BINS_COUNT) == (0.75, 0.15, 0.6, 10)


@pytest.mark.parametrize("protected, features, categorical, found, model_type, quality_key", [
    # A text attribute: a logistic regression; the text proxy stands out from the noise.
    ("sex", FEATURES, CATEGORICAL, ["relationship"], constants.CLASSIFICATION_MODEL_TYPE, "accuracy"),
    # A boolean attribute and a boolean proxy, both indexed as their text form.
    ("is_female", ["married", "colour", "noise", "age"], ["married", "colour"], ["married"],
     constants.CLASSIFICATION_MODEL_TYPE, "accuracy"),
    # A numeric attribute: a linear regression; the numeric proxy stands out.
    ("income", ["spend", "colour", "noise", "age"], ["colour"], ["spend"],
     constants.REGRESSION_MODEL_TYPE, "normalized_rmse"),
])
def test_strong_proxies_are_found(frame, caplog, protected, features, categorical, found, model_type,
                                  quality_key):
    caplog.set_level("INFO", logger=MODULE_LOGGER)
    correlated = RecordingUtils.find_correlated_attributes(
        frame, {"feature_columns": features, "categorical_columns": categorical}, protected)

    assert [item["feature"] for item in correlated] == found
    assert all(list(item) == ["feature", "correlation_value"] for item in correlated)
    assert all(item["correlation_value"] == round(item["correlation_value"], 4) for item in correlated)
    details = RecordingUtils.details
    other_key = {"accuracy": "normalized_rmse", "normalized_rmse": "accuracy"}[quality_key]
    assert list(details) == ["model_type", quality_key, "training_features", "feature_coefficients"]
    assert other_key not in details and details["model_type"] == model_type
    # Categorical features first, each one coefficient; then the numerical ones.
    assert details["training_features"] == categorical + [f for f in features if f not in categorical]
    assert len(details["feature_coefficients"]) == len(features)
    logged = messages(caplog)
    assert logged[0] == "Identifying correlated attributes for {}".format(protected)
    assert logged[1] == "Started building correlation identification model for the protected attribute {}".format(protected)
    kind = "logistic" if model_type == constants.CLASSIFICATION_MODEL_TYPE else "linear"
    assert logged[2] == "Building {} regression model to identify correlated attributes for {}".format(kind, protected)
    assert logged[-1].startswith("Time taken to find correlated attributes for the protected attribute {} is ".format(protected))


class FixedModel(CorrelationUtils):
    """A model whose details are set by the test: the selection alone is exercised."""
    details = None

    @classmethod
    def build_correlation_identification_model(cls, data, features, categorical_features, label_column):
        return dict(cls.details)


def classification(weights, accuracy=0.9):
    return {"model_type": constants.CLASSIFICATION_MODEL_TYPE, "accuracy": accuracy,
            "training_features": ["f{}".format(i) for i in range(len(weights))],
            "feature_coefficients": list(weights)}


def regression(coefficients, normalized_rmse=0.5):
    return {"model_type": constants.REGRESSION_MODEL_TYPE, "normalized_rmse": normalized_rmse,
            "training_features": ["f{}".format(i) for i in range(len(coefficients))],
            "feature_coefficients": DenseVector(coefficients)}


NONE_FOUND = "There are no correlated attributes for protected attribute 'sex'"
REJECTED = ("The quality of the generated correlation identification model is below threshold. "
            "Hence returning empty correlations for the protected attribute sex")

SELECTION_CASES = {
    "two stand out": (classification([0.5, 0.3, 0.1, 0.05, 0.05]), [("f0", 0.5), ("f1", 0.3)], None),
    "signed regression coefficients": (regression([-5.0, 3.0, -1.0, 0.5, 0.5]), [("f0", 0.5), ("f1", 0.3)], None),
    "cumulative up to 0.6": (classification([14, 14, 14, 14, 14, 10, 10, 10]),
                             [("f0", 0.14), ("f1", 0.14), ("f2", 0.14), ("f3", 0.14), ("f4", 0.14)], None),
    "together below 0.6": (classification([2] + [1] * 12), [], NONE_FOUND),
    "ties keep feature order, five at most": (classification([1.0] * 7 + [0.0] * 10),
                                              [("f{}".format(i), 0.1429) for i in range(5)], None),
    "accuracy exactly 0.75 passes": (classification([0.5, 0.3, 0.1, 0.05, 0.05], accuracy=0.75),
                                     [("f0", 0.5), ("f1", 0.3)], None),
    "accuracy 0.7499 is rejected": (classification([0.5, 0.3, 0.1, 0.05, 0.05], accuracy=0.7499), [], REJECTED),
    "normalised RMSE exactly 1 passes": (regression([5, 3, 1, 0.5, 0.5], normalized_rmse=1),
                                         [("f0", 0.5), ("f1", 0.3)], None),
    "normalised RMSE 0 passes": (regression([5, 3, 1, 0.5, 0.5], normalized_rmse=0), [("f0", 0.5), ("f1", 0.3)], None),
    "normalised RMSE above 1 is rejected": (regression([5, 3, 1, 0.5, 0.5], normalized_rmse=1.0001), [], REJECTED),
    "every coefficient zero": (classification([0.0, 0.0, 0.0]), [],
                               "Every coefficient of the correlation identification model for the protected "
                               "attribute sex is zero, so no feature carries weight"),
    "a single training feature": (regression([2.0]), [],
                                  "The correlation identification model for the protected attribute sex has 1 "
                                  "training feature(s); no feature can stand out from fewer than two"),
}


@pytest.fixture(scope="module")
def small_frame(spark):
    return spark.createDataFrame(proxy_frame(rows=20))


@pytest.mark.parametrize("case", SELECTION_CASES)
def test_selection_of_correlated_attributes(small_frame, caplog, case):
    details, expected, logged = SELECTION_CASES[case]
    FixedModel.details = details
    caplog.set_level("INFO", logger=MODULE_LOGGER)
    correlated = FixedModel.find_correlated_attributes(
        small_frame, {"feature_columns": ["age"], "categorical_columns": []}, "sex")
    assert [(item["feature"], item["correlation_value"]) for item in correlated] == expected
    if logged is not None:
        assert logged in messages(caplog)
    if logged == REJECTED:  # the rejection returns at once, without timing
        assert not any(m.startswith("Time taken to find") for m in messages(caplog))
    if logged is not None and logged != REJECTED and logged != NONE_FOUND:
        assert NONE_FOUND in messages(caplog)


@pytest.mark.parametrize("matrix, expected", [
    (np.array([[1.0, -2.0, 0.5]]), [1.0, 2.0, 0.5]),
    (np.array([[1.0, -2.0], [-3.0, 0.25], [0.0, -1.0]]), [4.0, 3.25]),
    (np.asfortranarray([[1.0, -2.0], [-3.0, 0.25]]), [4.0, 2.25]),
])
def test_aggregate_coefficients_over_classes(matrix, expected):
    assert CorrelationUtils.get_aggregate_coefficients(matrix) == expected


def test_a_single_valued_or_empty_attribute_gives_no_correlation(spark, caplog):
    caplog.set_level("INFO", logger=MODULE_LOGGER)
    details = {"feature_columns": ["relationship", "age"], "categorical_columns": ["relationship"]}
    only_women = spark.createDataFrame(proxy_frame(rows=300).assign(sex="female"))
    assert CorrelationUtils.find_correlated_attributes(only_women, details, "sex") == []
    assert NONE_FOUND in messages(caplog)
    assert CorrelationUtils.find_correlated_attributes(only_women.limit(0), details, "sex") == []
    assert ("The training data holds no row. Hence returning empty correlations for the protected attribute sex"
            in messages(caplog))


def test_a_missing_column_is_reported_by_spark(small_frame):
    from pyspark.errors import AnalysisException
    with pytest.raises(AnalysisException, match="absent"):
        CorrelationUtils.find_correlated_attributes(
            small_frame, {"feature_columns": ["absent"], "categorical_columns": []}, "sex")


def incorrect(name, expected, got):
    return "Argument '{}' has incorrect type (expected {}, got {})".format(name, expected, got)


@pytest.mark.parametrize("call, text", [
    (lambda f: CorrelationUtils.find_correlated_attributes(f, [], "sex"), incorrect("model_details", "dict", "list")),
    (lambda f: CorrelationUtils.find_correlated_attributes(f, {}, 1), incorrect("protected_attribute", "str", "int")),
    (lambda f: CorrelationUtils.build_correlation_identification_model(f, ("age",), [], "sex"),
     incorrect("features", "list", "tuple")),
    (lambda f: CorrelationUtils.build_correlation_identification_model(f, ["age"], None, "sex"),
     incorrect("categorical_features", "list", "NoneType")),
    (lambda f: CorrelationUtils.build_correlation_identification_model(f, ["age"], [], None),
     incorrect("label_column", "str", "NoneType")),
])
def test_argument_types_are_checked(small_frame, call, text):
    with pytest.raises(TypeError) as raised:
        call(small_frame)
    assert str(raised.value) == text


def test_missing_feature_list_fails_before_any_model(small_frame):
    with pytest.raises(TypeError):
        CorrelationUtils.find_correlated_attributes(small_frame, {}, "sex")
