#!/usr/bin/env bash
# Installs from Debian's packages whatever the build, the tests, the demo and the
# fuzzers need and this machine lacks. Run as root; prints nothing to do when all
# is there. Usage: scripts/install-deps.sh [all|demo]
set -euo pipefail

needed=(cmake g++ make binutils octave octave-dev)
if [ "${1:-all}" = all ]; then
  needed+=(googletest libgtest-dev libbenchmark-dev clang libclang-rt-14-dev clang-format-14 valgrind)
  # The Python package: its build (pybind11, an offline pip backend), its runtime,
  # its tests and its example.
  needed+=(python3-dev python3-venv python3-pip python3-setuptools python3-wheel python3-pybind11
           python3-numpy python3-scipy python3-sklearn python3-pandas python3-pytest python3-matplotlib)
  # Selection on a Dask cluster (weightedinfo.distributed), its tests and its benchmark.
  needed+=(python3-dask python3-distributed)
  # The R package: its build (Rcpp), its documentation (roxygen2, the vignette's knitr,
  # rmarkdown and pandoc), its tests and their data sets, and the recipes step.
  needed+=(r-base-dev r-cran-rcpp r-cran-roxygen2 r-cran-testthat r-cran-recipes r-cran-matrix
           r-cran-mlbench r-cran-modeldata r-cran-knitr r-cran-rmarkdown pandoc)
fi

missing=()
for package in "${needed[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ "${#missing[@]}" -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run this script as root, or: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
