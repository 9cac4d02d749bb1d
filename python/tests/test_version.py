"""One version number: the Python package's is the checkout's VERSION file, which the
Octave package's build reads as well (tests/octave/check_package.sh checks that side)."""
from pathlib import Path

import weightedinfo as wi

VERSION_FILE = Path(__file__).resolve().parents[2] / "VERSION"


def test_the_package_carries_the_version_of_the_checkout():
    assert wi.__version__ == VERSION_FILE.read_text().strip()
