#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the reference, engine,
# emulated-host gateway, layout and Octave tests in the normal build; the Python package's
# tests in a fresh virtual environment; the R package's tarball, R CMD check and
# its testthat suite; the whole suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer; the gateway tests
# under valgrind; and each fuzz target for a bounded time from its corpus.
# WEIGHTED_JOBS sets the number of build and test jobs (default: every core).
#
# Each build folder is configured with every option the tests rely on, so that
# whatever configured it before (scripts/demo.sh, a configure by hand) the same
# tests are built and run; ctest fails when it finds no tests at all.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${WEIGHTED_JOBS:-$(nproc)}

scripts/install-deps.sh all

echo "== build and test"
# WEIGHTED_REQUIRE_TESTS: a missing GoogleTest or Google Benchmark stops the
# configure step here instead of leaving the tests or the benchmarks out.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWEIGHTED_REQUIRE_TESTS=ON -DWEIGHTED_TESTS=ON \
  -DWEIGHTED_BENCHMARKS=ON -DWEIGHTED_OCTAVE=ON -DWEIGHTED_SANITIZE=OFF -DWEIGHTED_FUZZ=OFF >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure --no-tests=error -j"$jobs" -LE valgrind

echo "== valgrind over the gateway tests"
ctest --test-dir build --output-on-failure --no-tests=error -L valgrind

echo "== Python package: offline install into a fresh virtual environment, then pytest"
# The package's tests compare its answers with the MEX files of build/ through
# mex_answers, so they run after the normal build.
rm -rf build-python
/usr/bin/python3 -m venv --system-site-packages build-python/venv
build-python/venv/bin/pip install --quiet --root-user-action=ignore --no-build-isolation --no-index .
WEIGHTED_MEX_ANSWERS="$PWD/build/tests/mex_answers/mex_answers" \
  build-python/venv/bin/python -m pytest -q -p no:cacheprovider python/tests

echo "== R package: the source tarball, R CMD check, and the testthat suite in a fresh library"
# R CMD check runs the package's tests and vignette offline; the tests again from the
# installed package, this time beside the Python package of build-python (the same
# picks and score bits on the README's data sets).
rm -rf build-r
# The committed help pages, NAMESPACE and Rcpp glue must be what roxygen2 and Rcpp
# write from the sources now.
mkdir -p build-r/documented
cp -R r build-r/documented/
scripts/make-r-package.sh --document build-r/documented/r >/dev/null
diff -r r build-r/documented/r || { echo "r/ is not documented as its sources say: run scripts/make-r-package.sh --document" >&2; exit 1; }
tarball=$(WEIGHTED_JOBS=$jobs scripts/make-r-package.sh build-r)
(cd build-r && TZ=UTC MAKEFLAGS=-j"$jobs" _R_CHECK_FORCE_SUGGESTS_=false \
  R CMD check --no-manual "$(basename "$tarball")" >check.log 2>&1) || { cat build-r/check.log; exit 1; }
if grep -qE '^Status: .*(WARNING|ERROR)' build-r/check.log; then
  cat build-r/check.log
  exit 1
fi
grep '^Status:' build-r/check.log
mkdir -p build-r/lib
MAKEFLAGS=-j"$jobs" R CMD INSTALL -l build-r/lib "$tarball" >build-r/install.log 2>&1 ||
  { cat build-r/install.log; exit 1; }
TZ=UTC R_LIBS=build-r/lib WEIGHTEDINFO_PYTHON="$PWD/build-python/venv/bin/python" \
  WEIGHTEDINFO_GATEWAY_CASES="$PWD/tests/gateway_cases" \
  Rscript -e 'testthat::test_dir("r/tests/testthat", package = "weightedinfo", load_package = "installed", stop_on_failure = TRUE)'

echo "== sanitizers (AddressSanitizer, UndefinedBehaviorSanitizer) and fuzzing"
# Every test of the normal build but valgrind's, instrumented (the MEX files are
# loaded into instrumented test executables), and the fuzz targets (label fuzz),
# each for FUZZ_SECONDS from its committed corpus.
CC=clang CXX=clang++ cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWEIGHTED_REQUIRE_TESTS=ON -DWEIGHTED_TESTS=ON -DWEIGHTED_SANITIZE=ON -DWEIGHTED_FUZZ=ON -DWEIGHTED_OCTAVE=OFF \
  -DWEIGHTED_BENCHMARKS=OFF >/dev/null
cmake --build build-sanitize -j"$jobs"
ctest --test-dir build-sanitize --output-on-failure --no-tests=error -j"$jobs" -LE valgrind
