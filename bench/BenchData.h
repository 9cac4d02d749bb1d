/*
 * The data of one benchmark: numSamples-by-numFeatures feature values in column-major
 * order, a class label and a weight per sample, all zero until the benchmark fills
 * them, and a pointer to each feature's column.
 */
#ifndef WEIGHTED_BENCH_DATA_H
#define WEIGHTED_BENCH_DATA_H

#include <cstddef>
#include <vector>

struct BenchData {
    int numSamples;
    int numFeatures;
    std::vector<double> features;
    std::vector<double> classLabels;
    std::vector<double> weights;
    std::vector<const double *> columns;

    BenchData(int samples, int featureCount)
        : numSamples(samples), numFeatures(featureCount),
          features(static_cast<std::size_t>(samples) * featureCount), classLabels(samples),
          weights(samples)
    {
        for (int j = 0; j < featureCount; ++j)
            columns.push_back(&features[static_cast<std::size_t>(j) * samples]);
    }
    /* columns point into features: a copy would point into the original. */
    BenchData(const BenchData &) = delete;
    BenchData &operator=(const BenchData &) = delete;
};

#endif /* WEIGHTED_BENCH_DATA_H */
