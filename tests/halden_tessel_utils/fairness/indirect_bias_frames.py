"""Synthetic frames for the indirect-bias tests: strong proxies of a
protected attribute (they agree with it in 95 % of rows) beside noise, so that
which attributes are found does not hang on the model's random split."""

import logging

import numpy as np
import pandas as pd

MODULE_LOGGER = "halden_tessel_utils.fairness.batch.utils.indirect_bias.brenthaw"


def proxy_frame(rows=2000, seed=11):
    """sex (text), its text proxy "relationship" and boolean proxy "married",
    a numeric "income" with the numeric proxy "spend", and noise columns."""
    rng = np.random.default_rng(seed)
    sex = rng.choice(["female", "male"], rows, p=[0.4, 0.6])
    agrees = rng.random(rows) < 0.95
    female = sex == "female"
    income = rng.normal(50_000, 12_000, rows)
    return pd.DataFrame({
        "sex": sex,
        "is_female": female,
        "relationship": np.where(agrees == female, "wife", "husband"),
        "married": np.where(agrees, female, ~female),
        "colour": rng.choice(["red", "green", "blue"], rows),
        "noise": rng.normal(0, 1, rows),
        "age": rng.integers(18, 80, rows).astype("float64"),
        "income": income,
        "spend": income * 0.4 + rng.normal(0, 500, rows),
    })


def messages(caplog, logger=MODULE_LOGGER):
    return [record.getMessage() for record in caplog.records
            if record.name == logger and record.levelno == logging.INFO]


class JobCounter:
    """Counts the Spark jobs that run inside a `with` block."""

    def __init__(self, spark, name):
        self.context = spark.sparkContext
        self.name = name
        self.jobs = 0

    def __enter__(self):
        self.context.setJobGroup(self.name, self.name)
        return self

    def __exit__(self, *exc):
        self.jobs = len(self.context.statusTracker().getJobIdsForGroup(self.name))
        self.context.setLocalProperty("spark.jobGroup.id", None)
        return False
