"""The constraint modules are compiled extension modules."""

import importlib
import importlib.machinery

import pytest


@pytest.mark.parametrize("name", ["stelvane", "corbanel", "lumivar"])
def test_is_an_extension_module(name):
    module = importlib.import_module("service.core.constraints." + name)
    assert module.__file__.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES))
