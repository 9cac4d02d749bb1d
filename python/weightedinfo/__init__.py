"""Information theory on discrete data in which every sample carries a weight.

Weighted measures in bits (:func:`entropy`, :func:`joint_entropy`,
:func:`conditional_entropy`, :func:`mutual_information`,
:func:`conditional_mutual_information`), weighted distributions
(:func:`distribution`, :func:`joint_distribution`), weighted greedy feature
selection (:func:`select`) and a scikit-learn selector that takes
``sample_weight`` (:class:`WeightedFeatureSelector`). Every number is bit for bit
the one the MEX files WeightedNivoraMex and WeightedTalvexMex return for the same
data.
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
from .selection import Selection, select
from .selector import WeightedFeatureSelector

try:
    # The version of the installed distribution, which the build reads from the
    # checkout's VERSION file, as the Octave package's build does.
    __version__ = _distribution_version("weightedinfo")
except _PackageNotFoundError:  # imported from a source tree that was never installed
    __version__ = "unknown"

__all__ = [
    "Distribution",
    "JointDistribution",
    "Selection",
    "WeightedFeatureSelector",
    "conditional_entropy",
    "conditional_mutual_information",
    "distribution",
    "entropy",
    "joint_distribution",
    "joint_entropy",
    "mutual_information",
    "select",
]
