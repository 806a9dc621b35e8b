"""Fairness work on Spark data frames (driver side)."""
