"""Drift detection: the drift trainer, its archive, the bundled reference data and the command line."""
