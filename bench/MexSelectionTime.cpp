// The time of one WeightedTalvexMex call through the emulated host, as MATLAB would
// make it, on a data set written by another front end's benchmark (the Python
// package's bench/python_select.py), so that both time the same selection; and the
// time of the engine's front end selectFromColumns alone on the same data, run as one
// host call (the MEX call less the gateway's checks and the emulated host's own
// bookkeeping, such as its snapshot of every input).
//
//   mex_selection_time DATA FLAG K REPEATS
//
// DATA is raw little-endian: int64 samples n, int64 features m, then n * m feature
// values (column-major doubles), n class labels and n weights. Prints the fastest of
// REPEATS MEX calls and of REPEATS front-end calls in seconds, then the MEX's
// selection, 1-based.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "emulated_host/EmulatedHost.h"
#include "engine/Selection.h"
#include "gateways/HostEngine.h"

using namespace weighted_engine;

namespace {

/* The engine's criterion of a WeightedTalvexMex flag (3, 4, 5, else CondMI). */
SelectionCriterion criterionOfFlag(int flag)
{
    switch (flag) {
    case 3: return criterionCMIM;
    case 4: return criterionJMI;
    case 5: return criterionDISR;
    default: return criterionCondMI;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: mex_selection_time DATA FLAG K REPEATS\n");
        return 2;
    }
    std::ifstream data(argv[1], std::ios::binary);
    int64_t shape[2] = {0, 0};
    data.read(reinterpret_cast<char *>(shape), sizeof shape);
    const std::size_t n = static_cast<std::size_t>(shape[0]),
                      m = static_cast<std::size_t>(shape[1]);
    std::vector<double> features(n * m), classes(n), weights(n);
    data.read(reinterpret_cast<char *>(features.data()),
              static_cast<std::streamsize>(features.size() * 8));
    data.read(reinterpret_cast<char *>(classes.data()), static_cast<std::streamsize>(n * 8));
    data.read(reinterpret_cast<char *>(weights.data()), static_cast<std::streamsize>(n * 8));
    if (!data) {
        std::fprintf(stderr, "mex_selection_time: %s is shorter than its shape says\n", argv[1]);
        return 2;
    }
    emulated::MexFile talvex(std::string(WEIGHTED_MEX_DIR) + "/WeightedTalvexMex.mexa64");
    emulated::ArrayPtr flag = emulated::makeMatrix(1, 1, {std::atof(argv[2])});
    emulated::ArrayPtr k = emulated::makeMatrix(1, 1, {std::atof(argv[3])});
    emulated::ArrayPtr weightArray = emulated::makeColumn(weights);
    emulated::ArrayPtr featureArray = emulated::makeMatrix(n, m, features);
    emulated::ArrayPtr classArray = emulated::makeColumn(classes);
    const int repeats = std::max(1, std::atoi(argv[4]));
    double fastest = 1e300;
    emulated::CallResult result;
    for (int r = 0; r < repeats; r++) {
        auto start = std::chrono::steady_clock::now();
        result = talvex.call(
            2, {flag.get(), k.get(), weightArray.get(), featureArray.get(), classArray.get()});
        fastest = std::min(
            fastest,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const SelectionCriterion criterion = criterionOfFlag(std::atoi(argv[2]));
    const int32_t kValue = std::atoi(argv[3]);
    std::vector<const double *> columns(m);
    for (std::size_t j = 0; j < m; j++) columns[j] = features.data() + j * n;
    std::vector<double> selected(static_cast<std::size_t>(kValue)),
        scores(static_cast<std::size_t>(kValue));
    double frontEnd = 1e300;
    for (int r = 0; r < repeats; r++) {
        std::fill(scores.begin(), scores.end(), 0.0);
        auto start = std::chrono::steady_clock::now();
        emulated::runCall([&] {
            selectFromColumns(hostEngine(), criterion, kValue, static_cast<int32_t>(n),
                              static_cast<int32_t>(m), columns.data(), classes.data(),
                              weights.data(), selected.data(), scores.data());
        });
        frontEnd = std::min(
            frontEnd,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    if (result.aborted || !result.outputs[0]) {
        std::fprintf(stderr, "mex_selection_time: the call gave no selection: %s%s\n",
                     result.printed.c_str(), result.errorMessage.c_str());
        return 1;
    }
    std::printf("%.6f %.6f", fastest, frontEnd);
    for (double index : emulated::values(result.outputs[0].get())) std::printf(" %.0f", index);
    std::printf("\n");
    return 0;
}
