"""Shared helpers of the Python tests: bits of numbers, and the MEX files' answers
through the emulated host (the mex_answers tool of the CMake build)."""
from __future__ import annotations

import os
import subprocess
from pathlib import Path
from typing import Optional, Sequence

import numpy as np
import pytest

REPO_ROOT = Path(__file__).resolve().parents[2]


def bits(values) -> list[int]:
    """The IEEE-754 bits of every value, so that equality means bit for bit (NaN
    included, -0.0 apart from 0.0)."""
    return np.ascontiguousarray(np.ravel(np.asarray(values, dtype=np.float64))).view(np.uint64).tolist()


class MexAnswer:
    """What one MEX call returned: its output slots (None where nothing was stored,
    otherwise a column-major float64 matrix), the error that ended it, the printed text."""

    def __init__(self, outputs: list[Optional[np.ndarray]], error: str, printed: str):
        self.outputs = outputs
        self.error = error
        self.printed = printed


def mex_answers_tool() -> Optional[Path]:
    """The mex_answers tool: WEIGHTED_MEX_ANSWERS, else the one of build/."""
    configured = os.environ.get("WEIGHTED_MEX_ANSWERS")
    if configured:
        return Path(configured)
    default = REPO_ROOT / "build" / "tests" / "mex_answers" / "mex_answers"
    return default if default.exists() else None


def _matrix_line(matrix) -> str:
    array = np.asarray(matrix, dtype=np.float64)
    if array.ndim < 2:
        array = array.reshape(-1, 1)
    raw = array.ravel(order="F").astype(">f8").tobytes().hex()
    hex_values = [raw[i : i + 16] for i in range(0, len(raw), 16)]
    return " ".join([str(array.shape[0]), str(array.shape[1])] + hex_values)


def call_mex_files(calls: Sequence[tuple[str, int, Sequence]]) -> list[MexAnswer]:
    """Runs every (MEX name, outputs requested, inputs) call through the emulated host
    in one run of mex_answers and returns the answers in order."""
    tool = mex_answers_tool()
    if tool is None:
        pytest.skip("mex_answers is not built: build the CMake project in build/ or set WEIGHTED_MEX_ANSWERS")
    lines = []
    for name, num_outputs, inputs in calls:
        lines.append(f"call {name} {num_outputs} {len(inputs)}")
        lines.extend(_matrix_line(matrix) for matrix in inputs)
    completed = subprocess.run(
        [str(tool)], input="\n".join(lines) + "\n", capture_output=True, text=True, check=True
    )
    answers = []
    out = iter(completed.stdout.splitlines())
    for _ in calls:
        header = next(out).split()
        assert header[0] == "answer"
        outputs: list[Optional[np.ndarray]] = []
        for _slot in range(int(header[1])):
            fields = next(out).split()
            if fields[0] == "none":
                outputs.append(None)
                continue
            rows, columns = int(fields[0]), int(fields[1])
            values = np.frombuffer(bytes.fromhex("".join(fields[2:])), dtype=">f8").astype(np.float64)
            outputs.append(values.reshape((rows, columns), order="F"))
        error = next(out).split(maxsplit=1)[1]
        printed = next(out).split(maxsplit=1)[1]
        answers.append(
            MexAnswer(
                outputs,
                "" if error == "-" else bytes.fromhex(error).decode(),
                "" if printed == "-" else bytes.fromhex(printed).decode(),
            )
        )
    return answers
