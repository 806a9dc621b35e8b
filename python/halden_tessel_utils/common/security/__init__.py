"""Bearer-token validation and task credentials."""
