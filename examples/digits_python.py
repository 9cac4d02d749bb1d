"""Weighted feature selection on handwritten digits, in Python.

    python3 examples/digits_python.py [--digit D] [--k K] [--output FILE]

Selects K pixels (default 10) of scikit-learn's 1,797 images of 8 by 8 pixels by
each of the four criteria, first with every image weighing 1, then with the images
of digit D (default 7) weighing 10, and draws every selection as an 8-by-8 map (the
number in a cell is the pixel's rank), the unweighted row above the weighted one,
each next to the mean image of the images it favours. Writes the picture to FILE (default
examples/digits_python.png) and prints the selections.
"""
from __future__ import annotations

import argparse
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from sklearn.datasets import load_digits  # noqa: E402

import weightedinfo as wi  # noqa: E402

CRITERIA = {"cmim": "CMIM", "jmi": "JMI", "disr": "DISR", "condmi": "CondMI"}


def rank_map(selected: np.ndarray) -> np.ndarray:
    """8-by-8 ranks of the selected pixels (1 for the first), 0 elsewhere (and for
    positions without a pick, which read -1)."""
    ranks = np.zeros(64)
    picked = selected >= 0
    ranks[selected[picked]] = np.arange(1, selected.size + 1)[picked]
    return ranks.reshape(8, 8)


def draw(axes, selected: np.ndarray, k: int, title: str) -> None:
    ranks = rank_map(selected)
    shown = np.where(ranks > 0, k + 1 - ranks, 0)
    axes.imshow(shown, cmap="Blues", vmin=0, vmax=k + 1)
    for (row, column), rank in np.ndenumerate(ranks):
        if rank:
            axes.text(column, row, int(rank), ha="center", va="center", fontsize=8,
                      color="white" if rank <= k / 2 else "black")
    axes.set_title(title, fontsize=9)
    axes.set_xticks([])
    axes.set_yticks([])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--digit", type=int, default=7, help="the digit whose images weigh 10 (default 7)")
    parser.add_argument("--k", type=int, default=10, help="pixels to select (default 10)")
    parser.add_argument("--output", type=Path, default=Path(__file__).with_name("digits_python.png"))
    arguments = parser.parse_args()
    if not 0 <= arguments.digit <= 9:
        parser.error(f"--digit must be a digit from 0 to 9, got {arguments.digit}")
    if arguments.k < 1 or arguments.k > 64:
        parser.error(f"--k must lie between 1 and the 64 pixels, got {arguments.k}")

    X, y = load_digits(return_X_y=True)
    weightings = {
        "every image weighs 1": np.ones(len(y)),
        f"images of {arguments.digit} weigh 10": np.where(y == arguments.digit, 10.0, 1.0),
    }
    figure, grid = plt.subplots(2, len(CRITERIA) + 1, figsize=(2.2 * (len(CRITERIA) + 1), 4.8))
    for row, (label, weights) in enumerate(weightings.items()):
        for column, (criterion, name) in enumerate(CRITERIA.items()):
            selection = wi.select(X, y, arguments.k, criterion, weights=weights)
            print(f"{name:>6}, {label}: pixels {selection.indices.tolist()}")
            draw(grid[row, column], selection.indices, arguments.k, f"{name}\n{label}")
    for axes, images, title in (
        (grid[0, -1], X, "mean image of all digits"),
        (grid[1, -1], X[y == arguments.digit], f"mean image of {arguments.digit}"),
    ):
        axes.imshow(images.mean(axis=0).reshape(8, 8), cmap="gray_r")
        axes.set_title(title, fontsize=9)
        axes.set_xticks([])
        axes.set_yticks([])
    figure.suptitle(f"{arguments.k} pixels selected by weighted information (rank in each cell)", fontsize=11)
    figure.tight_layout()
    figure.savefig(arguments.output, dpi=110)
    print(f"wrote {arguments.output}")


if __name__ == "__main__":
    main()
