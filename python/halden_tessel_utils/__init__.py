"""Utilities of the monitoring platform: drift, fairness and security."""
