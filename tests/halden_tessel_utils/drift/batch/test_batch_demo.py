import json

from halden_tessel_utils.drift.batch import demo
from halden_tessel_utils.drift.batch.constraints.entity import DataConstraintSet


def test_the_batch_road_runs_end_to_end_on_the_bundled_data(spark, tmp_path, capsys):
    assert demo.main(["--out-dir", str(tmp_path), "--max-records", "2"]) == 0
    out = capsys.readouterr().out
    assert "Batch road: learnt" in out and "Per-constraint summary:" in out
    assert "The same payload checked on Spark, partition by partition: the same marks." in out
    # The drift injected into the payload is found by the constraints that explain it.
    for line in ("ZULDD9003E  numeric_range_constraint              age",
                 "ZULDD9006E  categorical_distribution_constraint   class",
                 "ZULDD9001E  catcat_distribution_constraint        gender, class"):
        assert line in out
    document = json.loads((tmp_path / "batch_constraints.json").read_text())
    loaded = DataConstraintSet()
    loaded.from_json(document)
    assert loaded.version == "0.02_batch" and list(loaded.columns) == ["age", "fare", "sibsp", "parch", "gender", "class", "embarked"]
