"""The batch constraint types, their column record and the constraint set."""
