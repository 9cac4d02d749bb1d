#!/bin/sh
# Configures the source tree in a fresh folder with GoogleTest and Google Benchmark
# hidden from find_package, as on a machine without them, and builds the two MEX
# files there. Fails when the configure step stops, when it does not name the
# tests and the benchmarks it left out, or when a MEX file is not built.
# Usage: build_without_test_libraries.sh SOURCE_DIR BUILD_DIR C_COMPILER CXX_COMPILER
set -eu
source_dir=$1
build_dir=$2
rm -rf "$build_dir"
mkdir -p "$build_dir"
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_C_COMPILER="$3" -DCMAKE_CXX_COMPILER="$4" \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
    -DWEIGHTED_OCTAVE=OFF >"$build_dir/configure.log" 2>&1 || {
    cat "$build_dir/configure.log"
    echo "FAIL: the configure step stopped without GoogleTest and Google Benchmark"
    exit 1
}
for left_out in "GoogleTest not found: left out the tests" "Google Benchmark not found: left out the benchmarks"; do
    if ! grep -q "$left_out" "$build_dir/configure.log"; then
        cat "$build_dir/configure.log"
        echo "FAIL: the configure step did not say \"$left_out\""
        exit 1
    fi
done
cmake --build "$build_dir" -j4 --target WeightedNivoraMex WeightedTalvexMex
for mex in WeightedNivoraMex WeightedTalvexMex; do
    if [ ! -f "$build_dir/$mex.mexa64" ]; then
        echo "FAIL: $mex.mexa64 was not built"
        exit 1
    fi
done
echo "both MEX files built without GoogleTest and Google Benchmark"
