"""Builds the extension module of the weightedinfo package from the engine's sources
(every engine/*.cpp) and the binding in python/src, with the flags that keep results
bit-exact: no fused multiply-add contraction, no fast-math."""
from glob import glob

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension
from setuptools import setup

ParallelCompile("WEIGHTEDINFO_BUILD_JOBS", default=4).install()

sources = sorted(glob("python/src/*.cpp")) + sorted(glob("engine/*.cpp"))

setup(
    ext_modules=[
        Pybind11Extension(
            "weightedinfo._engine",
            sources,
            include_dirs=["."],
            cxx_std=17,
            extra_compile_args=["-O2", "-g0", "-Wall", "-Wextra", "-ffp-contract=off", "-fno-fast-math"],
        )
    ],
)
