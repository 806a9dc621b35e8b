"""DataConstraintSet: the column records and constraints learnt from one
training frame, their JSON document, and the check of a payload against all
of them.

The learners hand every constraint they learnt to the set, also those whose
learning found nothing usable (``constraint_learned`` false): they stay in
``constraints`` so that a caller can see what was tried, but they are left
out of ``to_json`` and of ``check_violations``, since they hold nothing to
check against.
"""

import pandas as pd

from service.core.constraints.batch_drift import check_batch_drift
from service.core.constraints.categorical_distribution_constraint import CategoricalDistributionConstraint
from service.core.constraints.catnum_distribution_constraint import CategoricalNumericDistributionConstraint
from service.core.constraints.column import DataColumn
from service.core.constraints.constants import ColumnType, ConstraintName
from service.core.constraints.corbanel import CategoricalNumericRangeConstraint
from service.core.constraints.kestiva import CatCatDistributionConstraint
from service.core.constraints.lumivar import NumericDistributionConstraint
from service.core.constraints.pellicot import NumericRangeConstraint
from service.core.constraints.stelvane import _check_marks

#: The version written into, and the versions read from, the set's JSON document.
VERSION = "0.02"
SUPPORTED_VERSIONS = (VERSION,)

#: The constraint type behind each name, for loading.
CONSTRAINT_TYPES = {
    ConstraintName.CATEGORICAL_DISTRIBUTION_CONSTRAINT: CategoricalDistributionConstraint,
    ConstraintName.PELLICOT: NumericRangeConstraint,
    ConstraintName.LUMIVAR: NumericDistributionConstraint,
    ConstraintName.CAT_NUM_RANGE_CONSTRAINT: CategoricalNumericRangeConstraint,
    ConstraintName.CAT_NUM_DISTRIBUTION_CONSTRAINT: CategoricalNumericDistributionConstraint,
    ConstraintName.CAT_CAT_DISTRIBUTION_CONSTRAINT: CatCatDistributionConstraint,
}

# Column record attributes kept in the document, beside "name" and "dtype".
# A document written before columns had a "profile" still loads: its columns
# get none, and the batch drift tests pass over them.
_COLUMN_ATTRIBUTES = ("skip_learning", "sparse", "percentiles", "stats", "profile")


def _column_to_json(column):
    doc = {"name": column.name, "dtype": column.dtype.value}
    for attribute in _COLUMN_ATTRIBUTES:
        doc[attribute] = getattr(column, attribute, None)
    counts = getattr(column, "value_counts", None)
    if counts is not None:
        doc["value_counts"] = {"values": counts.index.tolist(), "counts": [int(c) for c in counts.tolist()]}
    return doc


def _column_from_json(doc):
    column = DataColumn(doc["name"], ColumnType(doc["dtype"]))
    for attribute in _COLUMN_ATTRIBUTES:
        if attribute in doc:
            setattr(column, attribute, doc[attribute])
    counts = doc.get("value_counts")
    if counts is not None:
        column.value_counts = pd.Series(counts["counts"], index=counts["values"], name="count", dtype="int64")
    return column


class DataConstraintSet:
    """Column records by name and constraints by identifier, both in the order
    in which they were added."""

    def __init__(self):
        self.columns = {}
        self.constraints = {}

    def add_cl(self, column):
        """Registers a column record under its name (a later record of the same name replaces it)."""
        self.columns[column.name] = column

    def add_ctr(self, constraint):
        """Adds a constraint under its identifier, learnt or not."""
        self.constraints[constraint.id] = constraint

    def learned_constraints(self):
        """The constraints that hold something to check, in order."""
        return [c for c in self.constraints.values() if c.constraint_learned]

    def to_json(self):
        """A JSON-ready document: "version", "columns" and the learnt "constraints"."""
        return {
            "version": VERSION,
            "columns": [_column_to_json(c) for c in self.columns.values()],
            "constraints": [c.to_json() for c in self.learned_constraints()],
        }

    def from_json(self, json_obj):
        """Fills the set from a document of ``to_json``, rebuilding each
        constraint by its "name". Returns nothing."""
        version = json_obj.get("version")
        if version not in SUPPORTED_VERSIONS:
            raise Exception("Unsupported constraint set version: {}".format(version))
        for doc in json_obj.get("columns") or []:
            self.add_cl(_column_from_json(doc))
        for doc in json_obj.get("constraints") or []:
            constraint = CONSTRAINT_TYPES[ConstraintName(doc.get("name"))]()
            constraint.from_json(doc)
            self.add_ctr(constraint)

    @staticmethod
    def validate(json_obj):
        """Checks a document strictly, as ``from_json`` does not: returns the
        number of constraints of each type, {type name: count}, or raises
        ``ConstraintDocumentError`` (a ValueError) whose message names the
        constraint id and the field at fault. A document that holds no
        constraint or has unknown top-level keys is refused too."""
        from service.core.constraints.validation import validate_document

        return validate_document(json_obj, SUPPORTED_VERSIONS)

    def check_violations(self, payload, progress=None):
        """Checks the payload against every learnt constraint.

        Returns (result_df, violations). result_df is a new frame with the
        payload's index and its "scoring_id" column (the row positions when
        the payload has none) and one column per violated constraint, named by
        its identifier, holding 1 on the violating rows and 0 elsewhere.
        violations merges the violation-info records {id: record} of all
        violated constraints, in constraint order. The payload is not changed.
        ``progress``, when given, wraps the list of constraints as it is
        walked (a progress bar such as ``tqdm``)."""
        if "scoring_id" not in payload.columns:
            payload = payload.assign(scoring_id=range(len(payload)))
        scoring_ids = payload["scoring_id"].to_numpy()
        constraints = self.learned_constraints()
        # Each constraint's marks are kept as bytes (one growing frame of float
        # columns would be fragmented and take eight times the memory), and
        # the scoring ids are matched once for all constraints.
        violations, markers = _check_marks(progress(constraints) if progress else constraints, payload)
        result_df = pd.DataFrame({"scoring_id": scoring_ids}, index=payload.index)
        if markers:
            result_df = pd.concat([result_df, pd.DataFrame(markers, index=payload.index)], axis=1)
        return result_df, violations

    def check_drift(self, payload):
        """Tests whether the payload as a whole drifted from the training data,
        column by column (``service.core.constraints.batch_drift``). Returns
        the JSON-ready result with its "verdict"; the payload is not changed."""
        return check_batch_drift(self.columns, payload)
