"""Warnings pointed at the user's line: the first frame of the call stack outside this
package, however deep inside it the warning is raised."""
from __future__ import annotations

import os
import sys
import warnings

_PACKAGE_FOLDER = os.path.dirname(os.path.abspath(__file__)) + os.sep


def warn_at_caller(message: str, category: type[Warning]) -> None:
    """warnings.warn(message, category) attributed to the innermost frame whose code lies
    outside the weightedinfo package (the user's line, or the library that called it)."""
    frame = sys._getframe(1)
    level = 2
    while frame is not None and os.path.abspath(frame.f_code.co_filename).startswith(_PACKAGE_FOLDER):
        frame = frame.f_back
        level += 1
    warnings.warn(message, category, stacklevel=level)
