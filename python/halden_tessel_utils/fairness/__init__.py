"""Fairness: indirect bias of protected attributes on Spark."""
