#!/usr/bin/env bash
# Makes the source package of the R package, weightedinfo_VERSION.tar.gz, from r/ and
# the sources of the engine:
#
#   scripts/make-r-package.sh [OUTPUT_DIR]     # default build-r
#   scripts/make-r-package.sh --document [DIR] # regenerates the generated files of r/ (or of
#                                              # DIR, a copy of it)
#
# The package holds r/ (DESCRIPTION with the version of the file VERSION, NAMESPACE,
# R/, man/, tests/, vignettes/), under src/ the binding, the parts it shares with the
# Python binding (bindings/), the engine's sources (engine/) and the host headers they
# include (host/RefusalTexts.h, host/MachineMemory.h), and a Makevars.in that lists
# them, from which the package's configure script writes src/Makevars with the flags
# that keep results bit-exact (the flags of compile-flags.txt beside the warnings,
# -ffp-contract=off and -fno-fast-math: no fused multiply-add contraction, no
# fast-math; it stops when the compiler does not take them), and under
# inst/gateway_cases/ the shared answer tables of the MEX files, which its tests
# compare against. `R CMD build` then builds the vignette; the tarball is written to
# OUTPUT_DIR and its path printed. A user installs it with
# R CMD INSTALL weightedinfo_VERSION.tar.gz (R, Rcpp and a C++17 compiler).
#
# --document runs Rcpp::compileAttributes() and roxygen2 on r/ itself (the
# RcppExports files, NAMESPACE and man/ are committed, so that building needs
# neither; r/src/RcppExports.cpp is formatted with clang-format-14, as every C++ file).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

fail() {
  echo "make-r-package.sh: $*" >&2
  exit 1
}

if [ "${1:-}" = --document ]; then
  folder=${2:-r}
  R_PACKAGE_FOLDER=$folder Rscript -e 'Rcpp::compileAttributes(Sys.getenv("R_PACKAGE_FOLDER"))' \
    -e 'roxygen2::roxygenise(Sys.getenv("R_PACKAGE_FOLDER"), load_code = roxygen2::load_source)' \
    >/dev/null 2>&1 || fail "Rcpp::compileAttributes or roxygen2 failed on $folder"
  # The generated binding is formatted as every C++ file of the project is.
  clang-format-14 -i "$folder/src/RcppExports.cpp"
  echo "$folder/: RcppExports, NAMESPACE and man/ regenerated"
  exit 0
fi

outputDir=${1:-build-r}
version=$(tr -d '[:space:]' <VERSION)
[ -n "$version" ] || fail "VERSION is empty"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
package=$work/weightedinfo
mkdir -p "$package"
cp -R r/. "$package/"
sed -i "s/^Version: .*/Version: $version/" "$package/DESCRIPTION"

mkdir -p "$package/src/bindings" "$package/src/engine" "$package/src/host" "$package/inst/gateway_cases"
cp bindings/*.cpp bindings/*.h "$package/src/bindings/"
cp engine/*.cpp engine/*.h "$package/src/engine/"
cp host/RefusalTexts.h host/MachineMemory.h "$package/src/host/"
cp tests/gateway_cases/*.cases "$package/inst/gateway_cases/"
cp COPYING "$package/inst/COPYING"
# The package computes on the engine alone: no shipped source reaches the reference
# routines, which exist for the project's tests and benchmarks.
if grep -l -E '#include +"reference/' "$package"/src/*.cpp "$package"/src/*.h "$package"/src/bindings/* \
  "$package"/src/engine/* "$package"/src/host/* >&2; then
  fail "the sources above include the reference routines"
fi
# The bit-exact flags, stated once for every build in compile-flags.txt (its flags other
# than the warnings): configure checks that the compiler takes them.
bitExactFlags=$(grep -v -e '^#' -e '^-W' -e '^[[:space:]]*$' compile-flags.txt | tr '\n' ' ' | sed 's/ $//')
[ -n "$bitExactFlags" ] || fail "compile-flags.txt names no flags beside the warnings"
sed -i "s/@COMPILE_FLAGS_TXT@/$bitExactFlags/" "$package/configure"

objects=()
for source in "$package"/src/*.cpp "$package"/src/bindings/*.cpp "$package"/src/engine/*.cpp; do
  relative=${source#"$package/src/"}
  objects+=("${relative%.cpp}.o")
done
# src/Makevars.in: configure writes src/Makevars from it with the flags that keep the
# results bit-exact, once it has found that the compiler takes them.
{
  echo "# Written by scripts/make-r-package.sh; configure makes src/Makevars of it, with the"
  echo "# flags that keep every result bit-exact in place of @BIT_EXACT_CXXFLAGS@."
  echo "CXX_STD = CXX17"
  echo "PKG_CPPFLAGS = -I."
  echo "PKG_CXXFLAGS = @BIT_EXACT_CXXFLAGS@"
  echo "OBJECTS = ${objects[*]}"
} >"$package/src/Makevars.in"

mkdir -p "$outputDir"
outputDir=$(cd "$outputDir" && pwd)
(cd "$work" && MAKEFLAGS="${MAKEFLAGS:--j${WEIGHTED_JOBS:-6}}" R CMD build weightedinfo >build.log 2>&1) ||
  { cat "$work/build.log" >&2; fail "R CMD build failed"; }
mv "$work/weightedinfo_$version.tar.gz" "$outputDir/"
echo "$outputDir/weightedinfo_$version.tar.gz"
