"""Data constraints of the monitoring service: learnt from training data,
stored as JSON and checked against scoring payloads."""
