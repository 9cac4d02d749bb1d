"""Information theory on discrete data in which every sample carries a weight.

Weighted measures in bits (:func:`entropy`, :func:`joint_entropy`,
:func:`conditional_entropy`, :func:`mutual_information`,
:func:`conditional_mutual_information`), weighted distributions
(:func:`distribution`, :func:`joint_distribution`), every feature's score
(:func:`mutual_information_scores`, :func:`conditional_mutual_information_scores`),
weighted greedy feature selection by eight criteria (:func:`select`), binning of
continuous columns (:func:`discretize`) and a scikit-learn selector that bins,
takes labels of any type and ``sample_weight`` (:class:`WeightedFeatureSelector`).
Results are exact and reproducible: the same inputs give the same bits on every
run and for every number of threads.
"""
from importlib.metadata import PackageNotFoundError as _PackageNotFoundError
from importlib.metadata import version as _distribution_version

from .measures import (
    Distribution,
    JointDistribution,
    conditional_entropy,
    conditional_mutual_information,
    distribution,
    entropy,
    joint_distribution,
    joint_entropy,
    mutual_information,
)
from ._floor_rule import FloorRuleWarning
from .binning import discretize
from .selection import Selection, conditional_mutual_information_scores, mutual_information_scores, select
from .selector import WeightedFeatureSelector

try:
    # The version of the installed distribution, which the build reads from the
    # checkout's VERSION file, as the Octave package's build does.
    __version__ = _distribution_version("weightedinfo")
except _PackageNotFoundError:  # imported from a source tree that was never installed
    __version__ = "unknown"

__all__ = [
    "Distribution",
    "FloorRuleWarning",
    "JointDistribution",
    "Selection",
    "WeightedFeatureSelector",
    "conditional_entropy",
    "conditional_mutual_information",
    "conditional_mutual_information_scores",
    "discretize",
    "distribution",
    "entropy",
    "joint_distribution",
    "joint_entropy",
    "mutual_information",
    "mutual_information_scores",
    "select",
]
