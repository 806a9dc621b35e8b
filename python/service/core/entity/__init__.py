"""Service-side model entities."""
