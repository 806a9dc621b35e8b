"""Helpers of the fairness batch jobs: clock, Spark filter conditions, constants."""
