"""The examples in the docstrings and in the README's Python section run as shown."""
from __future__ import annotations

import doctest
import re

import pytest

import weightedinfo.binning
import weightedinfo.measures
import weightedinfo.selection
import weightedinfo.selector
from conftest import REPO_ROOT

MODULES = [weightedinfo.binning, weightedinfo.measures, weightedinfo.selection, weightedinfo.selector]


@pytest.mark.parametrize("module", MODULES, ids=lambda module: module.__name__)
def test_docstring_examples(module):
    result = doctest.testmod(module, optionflags=doctest.NORMALIZE_WHITESPACE)
    assert result.attempted > 0 and result.failed == 0


@pytest.mark.parametrize("page", ["README.md", "python/README.md"])
def test_readme_examples(page):
    result = doctest.testfile(str(REPO_ROOT / page), module_relative=False,
                              optionflags=doctest.NORMALIZE_WHITESPACE)
    assert result.attempted > 0 and result.failed == 0


MEX_WORDS = re.compile(r"MATLAB|Octave|MEX|flags? \d")
RELATION_HEADING = "The package and the MEX files"


def _python_section() -> str:
    readme = (REPO_ROOT / "README.md").read_text()
    start = readme.index("\n## Python\n")
    end = readme.find("\n## ", start + 1)
    return readme[start : end if end >= 0 else len(readme)]


def _docstrings(module) -> str:
    own = [getattr(module, name) for name in dir(module)]
    own = [item for item in own if getattr(item, "__module__", None) == module.__name__]
    members = [getattr(item, name, None) for item in own if isinstance(item, type) for name in vars(item)]
    return "\n".join(filter(None, [module.__doc__] + [item.__doc__ for item in own + members if item is not None]))


@pytest.mark.parametrize(
    "text",
    [(REPO_ROOT / "python/README.md").read_text(), _python_section()] + [_docstrings(module) for module in MODULES],
    ids=["package page", "README's Python section"] + [module.__name__ for module in MODULES],
)
def test_python_documentation_speaks_python(text):
    # Only the part that relates the package to the MEX files, under its own heading
    # at the end, speaks of them.
    before_relation = text.split(RELATION_HEADING)[0]
    assert MEX_WORDS.findall(before_relation) == []
