import logging
from typing import Any

import halden_tessel_utils.fairness.batch.utils.constants as constants
from halden_tessel_utils.fairness.batch.utils.date_util import (
    DateUtil as DateUtil
)
from halden_tessel_utils.fairness.batch.utils.python_util import (
    get as get
)
from halden_tessel_utils.fairness.batch.utils.sql_utils import (
    SQLUtils as SQLUtils
)


logger: logging.Logger = ...

MODEL_ACCURACY_THRESHOLD: float = 0.75

CORRELATION_COEFFICIENT_THRESHOLD: float = 0.15

CUMULATIVE_CORRELATION_COEFFICIENT_THRESHOLD: float = 0.6

BINS_COUNT: int = 10

class CorrelationUtils:
    """Finds the attributes that act as proxies of a protected attribute."""

    @classmethod
    def find_correlated_attributes(cls: object, training_data: object | None, model_details: object | None, protected_attribute: object | None) -> list:
        """
        The correlated attributes of the protected attribute: a list of {"feature", "correlation_value"}, highest first; empty when the model is rejected.
        """

    @classmethod
    def build_correlation_identification_model(cls: object, data: object | None, features: object | None, categorical_features: object | None, label_column: object | None) -> object:
        """
        Trains the model that predicts the protected attribute; returns its details.
        """

    @classmethod
    def get_aggregate_coefficients(cls: object, coefficient_matrix: object | None) -> list:
        """
        Per feature, the sum of the absolute coefficients over all classes.
        """

class MappingUtils:
    """
    Maps the majority and minority groups of a protected attribute to values of its correlated attributes.
    """

    @classmethod
    def find_correlated_maj_min(cls: object, training_data: object | None, protected_attribute_details: object | None, correlated_attributes: object | None) -> tuple:
        """
        The pair (correlated majority, correlated minority) of group mappings.
        """

    @classmethod
    def find_maj_min_mapping(cls: object, data: object | None, protected_attribute: object | None, maj_min: object | None, correlated_attributes: object | None, categorical_columns: object | None) -> object:
        """
        Per group: {"feature_value": group, "correlations": [{"feature", "values"}]}.
        """

    @classmethod
    def get_mapping_for_categorical_corr_attr(cls: object, spark_df: object | None, correlated_attribute: object | None) -> object:
        """
        The 10 most frequent values of the group with their shares.
        """

    @classmethod
    def get_mapping_for_numerical_corr_attr(cls: object, spark_df: object | None, correlated_attribute: object | None) -> object:
        """
        The group's quantile bins as [min, max] ranges with their shares, largest first.
        """

    @classmethod
    def get_formatted_correlation_values(cls: object, correlation_info: object | None) -> list:
        """
        One {"feature_value", "relative_weight"} per item of the mapping.
        """
