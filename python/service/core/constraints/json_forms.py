"""The JSON object of the constraint types written in Python: "name", "id",
"kind", "columns" and "content", as every constraint writes it. The functions
are methods for the types' class bodies (``to_json = two_column_to_json``);
compiled base classes take no second base, so a mixin class would not do."""

from service.core.constraints.stelvane import DataConstraint


def constraint_json(constraint, columns):
    return {
        "name": constraint.name.value,
        "id": constraint.id,
        "kind": constraint.kind.value,
        "columns": columns,
        "content": constraint.content,
    }


def single_column_to_json(self):
    """``to_json`` of a constraint over the columns in ``columns``."""
    return constraint_json(self, self.columns)


def two_column_to_json(self):
    """``to_json`` of a constraint over a source and a target column."""
    return constraint_json(self, [self.source_column, self.target_column])


def take_column_pair(self, source_column, target_column):
    """Names the source and target column records a two-column constraint learns from."""
    self.source_column = source_column.name
    self.target_column = target_column.name
    self.columns = [self.source_column, self.target_column]


def two_column_from_json(self, json_obj):
    """``from_json`` of a constraint whose content repeats its two column names."""
    DataConstraint.from_json(self, json_obj)
    self.source_column = self.content.get("source_column")
    self.target_column = self.content.get("target_column")
