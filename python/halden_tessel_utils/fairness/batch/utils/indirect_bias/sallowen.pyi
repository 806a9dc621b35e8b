import logging
from typing import Any

from halden_tessel_utils.fairness.batch.utils.date_util import (
    DateUtil as DateUtil
)
from halden_tessel_utils.fairness.batch.utils.python_util import (
    get as get
)


logger: logging.Logger = ...

class CorrelatedAttrDistributionUtils:
    """
    Counts a protected attribute group's rows per value of its correlated attributes.
    """

    @classmethod
    def get_correlated_attr_group_counts(cls: object, group_val: object | None, group_correlations: object | None, group_df: object | None, group_fav_df: object | None, group_count: object | None, group_fav_count: object | None) -> dict:
        """
        Correlated attribute -> count records {"feature_value", "fav_count", "total_count", "row_percent"}, in the order of the stored values.
        """

    @classmethod
    def _get_group_counts_for_cat_correlated_attr(cls: object, correlated_attr_details: object | None, group_df: object | None, group_fav_df: object | None, group_count: object | None, group_fav_count: object | None) -> list:
        """
        Count records of a categorical correlated attribute.
        """

    @classmethod
    def _get_group_counts_for_num_correlated_attr(cls: object, correlated_attr_details: object | None, group_df: object | None, group_fav_df: object | None, group_count: object | None, group_fav_count: object | None) -> list:
        """
        Count records of a numerical correlated attribute, per stored value range.
        """

    @classmethod
    def get_correlated_attr_dist_values(cls: object, protected_attr: object | None, protected_attr_group: object | None, correlated_attr_counts: object | None, protected_attr_group_type: object | None) -> list:
        """
        Rows of eight fields: attribute, group, correlated attribute, value, favourable, unfavourable, row percent, group type.
        """
