"""Exceptions raised by the package."""
