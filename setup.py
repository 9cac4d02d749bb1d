"""Builds the extension module of the weightedinfo package from the engine's sources
(every engine/*.cpp), the binding in python/src and the parts it shares with the R
binding in bindings/, with the flags of compile-flags.txt (read by the CMake build too)
that keep results bit-exact: no fused multiply-add contraction, no fast-math."""
from glob import glob
from pathlib import Path

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension
from setuptools import setup

ParallelCompile("WEIGHTEDINFO_BUILD_JOBS", default=4).install()

sources = (
    sorted(glob("python/src/*.cpp")) + sorted(glob("bindings/*.cpp")) + sorted(glob("engine/*.cpp"))
)

flags_file = Path(__file__).resolve().parent / "compile-flags.txt"
compile_flags = [line.strip() for line in flags_file.read_text().splitlines() if line.startswith("-")]

setup(
    ext_modules=[
        Pybind11Extension(
            "weightedinfo._engine",
            sources,
            include_dirs=["."],
            cxx_std=17,
            extra_compile_args=["-O2", "-g0"] + compile_flags,
        )
    ],
)
