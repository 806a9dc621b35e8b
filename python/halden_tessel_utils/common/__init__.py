"""Utilities shared by the monitoring service's subsystems."""
