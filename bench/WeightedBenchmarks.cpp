// Speed and memory of the weighted measures and selectors on random discrete
// data of a realistic shape. Each iteration is one host call; the counter
// peak_bytes is the most memory the call held at once through mxCalloc.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench/BenchData.h"
#include "emulated_host/EmulatedHost.h"
#include "reference/core/WeightedMutualInformation.h"
#include "reference/selection/WeightedCMIM.h"
#include "reference/selection/WeightedCondMI.h"
#include "reference/selection/WeightedDISR.h"
#include "reference/selection/WeightedJMI.h"

namespace {

/* numSamples-by-numFeatures matrix of states 0..numStates-1, a class correlated
 * with the first features, and positive weights; seeded, so every run is alike. */
struct DataSet : BenchData {
    // Labels and weights are drawn first, then the random columns, all from one generator, so
    // changing the order of the loops changes the data.
    DataSet(int samples, int featureCount, int numStates) : BenchData(samples, featureCount)
    {
        std::mt19937 generator(20261222u);
        std::uniform_int_distribution<int> state(0, numStates - 1);
        std::uniform_int_distribution<int> label(0, 9);
        std::uniform_real_distribution<double> weight(0.5, 2.0);
        for (int i = 0; i < samples; ++i) {
            classLabels[i] = label(generator);
            weights[i] = weight(generator);
        }
        // Columns 1, 5, 9 and so on are the class shifted by the column number, the rest are
        // random. With 17 states, class 9 gives 10 in column 1 and (9 + 13) % 17 = 5 in column 13.
        for (int j = 0; j < featureCount; ++j)
            for (int i = 0; i < samples; ++i)
                features[static_cast<std::size_t>(j) * samples + i] = j % 4 == 1
                    ? (static_cast<int>(classLabels[i]) + j) % numStates
                    : state(generator);
    }
};

// Takes the result of the last iteration, so it is called once, after the timing loop.
void reportPeak(benchmark::State &state, const emulated::CallResult &result)
{
    state.counters["peak_bytes"] = static_cast<double>(result.peakBytesHeld);
}

void weightedMutualInformation(benchmark::State &state)
{
    // Built before the loop, so making the data is not timed. The single column is column 0, a
    // random one, which is drawn independently of the class.
    const DataSet data(static_cast<int>(state.range(0)), 1, static_cast<int>(state.range(1)));
    emulated::CallResult result;
    for (auto _ : state) {
        double value = 0.0;
        result = emulated::runCall([&] {
            value = discAndCalcWeightedMutualInformation(data.columns[0], data.classLabels.data(),
                                                         data.weights.data(), data.numSamples);
        });
        // Keeps the compiler from discarding a value that nothing else reads.
        benchmark::DoNotOptimize(value);
    }
    reportPeak(state, result);
}
// Each pair is samples, then states; the last raises the states to 1000 at the same sample count.
BENCHMARK(weightedMutualInformation)->Args({1797, 17})->Args({100000, 17})->Args({100000, 1000});

void weightedConditionalMutualInformation(benchmark::State &state)
{
    // Two columns: column 0 is the measured variable and column 1 the condition, which with 17
    // states is the class plus 1.
    const DataSet data(static_cast<int>(state.range(0)), 2, 17);
    emulated::CallResult result;
    for (auto _ : state) {
        double value = 0.0;
        result = emulated::runCall([&] {
            value = discAndCalcWeightedConditionalMutualInformation(
                data.columns[0], data.classLabels.data(), data.columns[1], data.weights.data(),
                data.numSamples);
        });
        benchmark::DoNotOptimize(value);
    }
    reportPeak(state, result);
}
BENCHMARK(weightedConditionalMutualInformation)->Arg(1797)->Arg(100000);

using FrontEnd = double *(*)(int32_t, int32_t, int32_t, const double *const *, const double *,
                             const double *, double *, double *);

/* One selection of k features from a digits-sized data set (1797 samples, 64 features, 17 states). */
void selection(benchmark::State &state, FrontEnd frontEnd)
{
    // Of the 64 columns, 16 (1, 5, up to 61) are shifted copies of the class and so carry the same
    // information about it. The result vectors are made once and reused by all iterations.
    const DataSet data(1797, 64, 17);
    const int k = static_cast<int>(state.range(0));
    std::vector<double> selected(k), scores(k);
    emulated::CallResult result;
    for (auto _ : state) {
        result = emulated::runCall([&] {
            frontEnd(k, data.numSamples, data.numFeatures, data.columns.data(),
                     data.classLabels.data(), data.weights.data(), selected.data(), scores.data());
        });
        benchmark::DoNotOptimize(selected.data());
    }
    reportPeak(state, result);
}
// The captured routine arrives as frontEnd, so the four selectors share one body and one data set,
// each choosing 10 features.
BENCHMARK_CAPTURE(selection, cmim, discWeightedCMIM)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(selection, jmi, discWeightedJMI)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(selection, disr, discWeightedDISR)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(selection, condmi, discWeightedCondMI)->Arg(10)->Unit(benchmark::kMillisecond);

} // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
