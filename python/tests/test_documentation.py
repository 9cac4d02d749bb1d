"""The examples in the docstrings and in the README's Python section run as shown."""
from __future__ import annotations

import doctest

import pytest

import weightedinfo.measures
import weightedinfo.selection
import weightedinfo.selector
from conftest import REPO_ROOT


@pytest.mark.parametrize("module", [weightedinfo.measures, weightedinfo.selection, weightedinfo.selector],
                         ids=lambda module: module.__name__)
def test_docstring_examples(module):
    result = doctest.testmod(module, optionflags=doctest.NORMALIZE_WHITESPACE)
    assert result.attempted > 0 and result.failed == 0


def test_readme_examples():
    result = doctest.testfile(str(REPO_ROOT / "README.md"), module_relative=False,
                              optionflags=doctest.NORMALIZE_WHITESPACE)
    assert result.attempted > 0 and result.failed == 0
