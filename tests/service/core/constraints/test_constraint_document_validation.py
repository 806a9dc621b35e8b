"""Strict validation of constraints documents: hand edits that the learners
could not have written are refused with a message naming the constraint id
and the field, while ``from_json`` stays as permissive as before."""

import copy
import math
import re

import numpy as np
import pandas as pd
import pytest

from service.core.constraints.entity import DataConstraintSet
from service.core.constraints.manager import DataConstraintMgr
from service.core.constraints.validation import ConstraintDocumentError


@pytest.fixture(scope="module")
def document():
    """A learnt document holding every constraint type: disc is "x" exactly
    when cat is "a" or "b", so some pairings of cat and disc never occur."""
    rng = np.random.default_rng(4)
    cat = np.array(["a", "b", "c", "d"])[np.arange(2000) % 4]
    frame = pd.DataFrame({
        "cat": cat,
        "num": np.where(cat == "a", rng.normal(10, 1, 2000), rng.normal(100, 5, 2000)),
        "disc": np.where(np.isin(cat, ["a", "b"]), "x", "y"),
    })
    learnt = DataConstraintMgr().learn_constraints(frame, ["cat", "num", "disc"], ["cat", "disc"], False)
    return learnt.to_json()


def first(document, name):
    return next(c for c in document["constraints"] if c["name"] == name)


def normal_fit(doc):
    """The numeric distribution of the fixture, refitted by hand as a normal one."""
    distribution = first(doc, DIST)["content"]["distribution"]
    distribution.update(name="normal", parameters={"mean": 50.0, "std": 40.0})
    return doc


def swap_min_max(doc):
    entry = first(doc, "numeric_range_constraint")["content"]["ranges"][0]
    entry["min"], entry["max"] = entry["max"], entry["min"]
    return first(doc, "numeric_range_constraint")


def set_content(name, path, value):
    """An edit that sets content[path...] of the first constraint of a type."""
    def edit(doc):
        constraint = first(doc, name)
        holder = constraint["content"]
        for key in path[:-1]:
            holder = holder[key]
        holder[path[-1]] = value
        return constraint
    return edit


def set_field(name, key, value):
    def edit(doc):
        constraint = first(doc, name)
        constraint[key] = value
        return constraint
    return edit


def drop_field(name, key):
    def edit(doc):
        constraint = first(doc, name)
        del constraint[key]
        return constraint
    return edit


def duplicate_id(doc):
    later = first(doc, "numeric_range_constraint")
    later["id"] = doc["constraints"][0]["id"]
    return later


def uneven_counts(doc):
    constraint = first(doc, "categorical_distribution_constraint")
    constraint["content"]["counts"].append(3)
    return constraint


DIST = "numeric_distribution_constraint"
HAND_EDITS = [
    ("min and max swapped", swap_min_max, "content.ranges[0]: min"),
    ("unknown distribution family", set_content(DIST, ["distribution", "name"], "cauchy"),
     "content.distribution.name: unknown distribution family 'cauchy'"),
    ("negative scale", set_content(DIST, ["distribution", "parameters"], {"mean": 1.0, "std": -2.0}),
     "content.distribution.parameters.std: -2.0 must be positive"),
    ("NaN bound", set_content(DIST, ["distribution", "lower"], math.nan),
     "content.distribution.lower: nan is not a finite number"),
    ("infinite range end", set_content("numeric_range_constraint", ["ranges", 0, "max"], math.inf),
     "content.ranges[0].max: inf is not a finite number"),
    ("counts longer than the categories", uneven_counts, "content.counts: holds 5 counts for 4 categories"),
    ("negative count", set_content("categorical_distribution_constraint", ["counts", 0], -1),
     "content.counts[0]: -1 is negative"),
    ("accepted grid without a step",
     set_content("categorical_distribution_constraint", ["unseen_accepted"],
                 {"origin": 0, "step": 0, "ranges": [{"min": 0, "max": 9}]}),
     "content.unseen_accepted.step: 0 is not positive"),
    ("accepted grid without ranges",
     set_content("categorical_distribution_constraint", ["unseen_accepted"], {"origin": 0, "step": 1}),
     "content.unseen_accepted.ranges: must be a list, not NoneType"),
    ("duplicated id", duplicate_id, "id: "),
    ("wrong kind", set_field("catcat_distribution_constraint", "kind", "single_column"),
     "kind: 'single_column' should be 'two_column'"),
    ("missing columns", drop_field("catnum_range_constraint", "columns"), "columns: is missing"),
    ("a column without a record", set_field(DIST, "columns", ["nums"]), "'nums' has no column record"),
    ("unknown constraint type", set_field(DIST, "name", "numeric_bounds_constraint"),
     "name: unknown constraint type 'numeric_bounds_constraint'"),
    ("swapped category range", set_content("catnum_range_constraint", ["ranges", "a", 0, "min"], 1e9),
     "content.ranges['a'][0]: min 1000000000.0 is above max"),
    ("empty rare combinations", set_content("catcat_distribution_constraint", ["rare_combinations"], []),
     "content.rare_combinations: is empty"),
    ("catnum distribution of a negative scale",
     set_content("catnum_distribution_constraint", ["distributions", 0, "distribution", "parameters", "std"], 0),
     "content.distributions[0].distribution.parameters.std: 0 must be positive"),
    ("target column differs", set_content("catnum_distribution_constraint", ["target_column"], "cat"),
     "content.target_column: 'cat' differs from the columns"),
]


@pytest.mark.parametrize("edit, message", [case[1:] for case in HAND_EDITS], ids=[case[0] for case in HAND_EDITS])
def test_hand_edits_are_refused_naming_the_constraint_and_field(document, edit, message):
    damaged = normal_fit(copy.deepcopy(document))
    constraint = edit(damaged)
    with pytest.raises(ConstraintDocumentError) as refused:
        DataConstraintSet.validate(damaged)
    assert "constraint {} (".format(constraint["id"]) in str(refused.value)
    assert message in str(refused.value)


DOCUMENT_EDITS = [
    ("misspelt constraints key", lambda d: d.update(constraint=d.pop("constraints")),
     "document: 'constraint': unknown top-level key"),
    ("no constraints key", lambda d: d.pop("constraints"), "document: constraints: is missing"),
    ("no constraint", lambda d: d.update(constraints=[]), "document: constraints: is empty"),
    ("unsupported version", lambda d: d.update(version="0.01"), "document: version: '0.01' is not a supported"),
    ("column record of an unknown type", lambda d: d["columns"][0].update(dtype="text"),
     "column record 'cat': dtype: 'text' is not one of"),
    ("baseline above its records", lambda d: d.update(baseline={"records": 3, "violating": 4, "columns": {}}),
     "document: baseline.violating: 4 is above the 3 records"),
]


@pytest.mark.parametrize("edit, message", [case[1:] for case in DOCUMENT_EDITS], ids=[case[0] for case in DOCUMENT_EDITS])
def test_damaged_documents_are_refused(document, edit, message):
    damaged = copy.deepcopy(document)
    edit(damaged)
    with pytest.raises(ConstraintDocumentError, match="^" + re.escape(message)):
        DataConstraintSet.validate(damaged)


def test_a_learnt_document_passes_and_is_counted_by_type(document):
    counts = DataConstraintSet.validate(document)
    assert counts == {
        "categorical_distribution_constraint": 2,
        "numeric_distribution_constraint": 1,
        "numeric_range_constraint": 1,
        "catnum_range_constraint": 2,
        "catnum_distribution_constraint": 2,
        "catcat_distribution_constraint": 1,
    }
    assert sum(counts.values()) == len(document["constraints"])


def test_loading_stays_permissive(document):
    """from_json takes a misspelt document as an empty set: only validation refuses it."""
    misspelt = {"version": document["version"], "columns": document["columns"], "constraint": document["constraints"]}
    loaded = DataConstraintSet()
    loaded.from_json(misspelt)
    assert loaded.constraints == {}
    assert isinstance(ConstraintDocumentError("x"), ValueError)
