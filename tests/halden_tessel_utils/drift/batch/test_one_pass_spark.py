"""The one-pass road on a real Spark frame: learning through the partitions
gives the same constraints however the rows are partitioned, and the same
constraints as learning each kind by itself."""

import json

import numpy as np
import pandas as pd
import pytest
from pyspark.sql import functions as F

from halden_tessel_utils.drift.batch.constraints.categorical_distribution_constraint import (
    CategoricalDistributionConstraint,
)
from halden_tessel_utils.drift.batch.constraints.column import add_bucket_columns, compute_columns
from halden_tessel_utils.drift.batch.constraints.corbanel import CategoricalNumericRangeConstraint
from halden_tessel_utils.drift.batch.constraints.kestiva import CatCatDistributionConstraint
from halden_tessel_utils.drift.batch.constraints.pellicot import NumericRangeConstraint
from halden_tessel_utils.drift.batch import learning
from halden_tessel_utils.drift.batch.learning import learn_constraints

FEATURES = ["region", "size", "income", "rooms"]
CATEGORICAL = ["region", "size"]


def training_frame(rows=6000, seed=11):
    """Region "south" never has size "XL" though both are common: a rare
    combination. Income is a float with nulls, rooms an integer."""
    rng = np.random.default_rng(seed)
    region = rng.choice(["north", "south", "east"], rows, p=[0.4, 0.3, 0.3])
    size = rng.choice(["S", "M", "XL"], rows, p=[0.4, 0.4, 0.2])
    size = np.where((region == "south") & (size == "XL"), "M", size)
    income = np.where(region == "north", rng.normal(30, 5, rows), rng.normal(80, 5, rows))
    income = np.where(rng.random(rows) < 0.02, np.nan, income)
    return pd.DataFrame({"region": region, "size": size, "income": income,
                         "rooms": rng.integers(1, 9, rows)})


def canonical(constraint_set):
    return sorted(json.dumps(c, sort_keys=True) for c in constraint_set.to_json()["constraints"])


@pytest.fixture(scope="module")
def frame(spark):
    return spark.createDataFrame(training_frame()).repartition(3).cache()


@pytest.fixture(scope="module")
def learnt(frame):
    return learn_constraints(frame, FEATURES, CATEGORICAL, progress=False)


def test_every_kind_is_learnt(learnt):
    names = [c["name"] for c in learnt.to_json()["constraints"]]
    assert names.count("numeric_range_constraint") == 2
    assert names.count("categorical_distribution_constraint") == 2
    assert names.count("catnum_range_constraint") == 4
    [kestiva] = learnt.get_kestivas().values()
    assert kestiva.content["rare_combinations"] == [{"source_value": "south", "target_values": ["XL"]}]
    assert [c.name for c in learnt.columns.values()] == FEATURES


def test_repartitioning_does_not_change_the_constraints(frame, learnt):
    # Five partitions, read as rows rather than Arrow batches.
    other = learn_constraints(frame.repartition(5), FEATURES, CATEGORICAL, progress=False, arrow=False)
    assert canonical(other) == canonical(learnt)


def test_packed_codes_and_arrow_columns_learn_the_same(frame, learnt, monkeypatch):
    # The default reads packed codes; without them (more categories than the limit), the columns.
    monkeypatch.setattr(learning, "PACKED_CATEGORY_LIMIT", 2)
    other = learn_constraints(frame.repartition(2), FEATURES, CATEGORICAL, progress=False)
    assert canonical(other) == canonical(learnt)
    # A pair with a column that has no known categories travels as values too.
    monkeypatch.undo()
    pairs = [("region", "rooms")]
    as_values = learn_constraints(frame, FEATURES, CATEGORICAL, catcat_pairs=pairs, progress=False)
    assert canonical(as_values) == canonical(learn_constraints(frame, FEATURES, CATEGORICAL, catcat_pairs=pairs,
                                                               progress=False, arrow=False))


def test_packed_codes_of_numbers_with_nan_and_nulls(spark):
    rows = 3000
    rng = np.random.default_rng(4)
    grade = rng.choice([1.5, 2.5, np.nan], rows, p=[0.6, 0.3, 0.1])
    data = pd.DataFrame({"grade": grade, "floor": rng.integers(0, 4, rows), "area": rng.normal(50, 10, rows)})
    frame = spark.createDataFrame(data).repartition(3)
    frame = frame.withColumn("floor", F.when(F.col("area") > 65, None).otherwise(F.col("floor")))
    features, categorical = ["grade", "floor", "area"], ["grade", "floor"]
    packed = learn_constraints(frame, features, categorical, progress=False)
    rows_road = learn_constraints(frame, features, categorical, progress=False, arrow=False)
    assert canonical(packed) == canonical(rows_road)
    [ranges] = [c for c in packed.get_corbanels().values() if c.columns == ["floor", "area"]]
    assert sorted(ranges.content["ranges"]) == ["0", "1", "2", "3"]


def test_a_value_outside_the_known_categories_is_refused(spark):
    from halden_tessel_utils.drift.batch.constraints.quillmer import UnifiedConstraintLearner

    frame = spark.createDataFrame(pd.DataFrame({"c": ["a", "b", None], "d": ["x", "y", "x"]})).coalesce(1)
    learner = UnifiedConstraintLearner(columns=["c", "d"], bucket_columns=[], buckets={}, categorical_columns=[],
                                       categorical_categories={"c": ["a"], "d": ["x", "y"]},
                                       numerical_range_columns=[], catcat_distribution_columns=[("c", "d")])
    with pytest.raises(Exception, match="column 'c' holds a value that is not among its known categories"):
        learning.run_partitions(frame, learner)
    learner.categorical_categories["c"].append("b")
    [record] = learning.run_partitions(frame, learner)
    assert record["kestiva"]["actual_joint_counts"] == {"a": {"x": 1}, "b": {"y": 1}}


def test_the_same_constraints_as_learning_each_kind_by_itself(frame, learnt):
    # The column records as the batch types compute them: one Spark job per categorical column.
    columns = {c.name: c for c in compute_columns(frame, ["income", "rooms"], CATEGORICAL)}
    for name in FEATURES:
        assert columns[name].to_json() == learnt.columns[name].to_json()
    bucketed = add_bucket_columns(frame, [columns["income"], columns["rooms"]])
    total = frame.count()
    for name in ("income", "rooms"):
        alone = NumericRangeConstraint()
        alone.learn_constraints(columns[name], bucketed)
        [one_pass] = [c for c in learnt.get_pellicots().values() if c.columns == [name]]
        assert one_pass.content == alone.content
    for name in CATEGORICAL:
        alone = CategoricalDistributionConstraint()
        alone.learn_constraints(columns[name])
        [one_pass] = [c for c in learnt.get_categorical_distribution_constraints().values() if c.columns == [name]]
        assert one_pass.content == alone.content
    for source in CATEGORICAL:
        for target in ("income", "rooms"):
            alone = CategoricalNumericRangeConstraint()
            alone.learn_constraints(columns[source], columns[target], bucketed)
            [one_pass] = [c for c in learnt.get_corbanels().values() if c.columns == [source, target]]
            assert one_pass.content == alone.content
    alone = CatCatDistributionConstraint()
    alone.learn_constraints(columns["region"], columns["size"], frame, total)
    [one_pass] = learnt.get_kestivas().values()
    # The same rare combinations; the one-pass road orders values ascending.
    as_sets = lambda records: {(r["source_value"], frozenset(r["target_values"])) for r in records}  # noqa: E731
    assert as_sets(one_pass.content["rare_combinations"]) == as_sets(alone.content["rare_combinations"])
    assert one_pass.id == alone.id


def test_the_learnt_set_checks_a_payload(learnt):
    payload = pd.DataFrame({"region": ["south", "north"], "size": ["XL", "S"], "income": [80.0, 500.0],
                            "rooms": [3, 4]})
    marks, violations = learnt.check_violations(payload)
    [kestiva] = learnt.get_kestivas()
    [income] = [i for i, c in learnt.get_pellicots().items() if c.columns == ["income"]]
    assert marks[kestiva].tolist() == [True, False]
    assert marks[income].tolist() == [False, True]
    assert {"ZULDD9001E", "ZULDD9003E", "ZULDD9005E"} <= {v["code"] for v in violations.values()}
