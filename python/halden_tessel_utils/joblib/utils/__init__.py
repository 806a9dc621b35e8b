"""The environment probe, HTTP helpers and constants of the package."""
