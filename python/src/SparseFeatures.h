/*
 * A sparse feature matrix prepared for the engine: a compressed-column matrix (an
 * object with format "csc", shape, indptr, indices and data, the row indices of each
 * column ascending) read in place, each column prepared as a sparse variable from its
 * stored entries, or as a dense one where the engine's rule (keepsSparse) says so. No
 * dense block of the matrix is made: memory grows with the stored entries.
 */
#ifndef WEIGHTEDINFO_SPARSE_FEATURES_H
#define WEIGHTEDINFO_SPARSE_FEATURES_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bindings/WorkerPool.h"
#include "engine/EngineHost.h"
#include "engine/SparseVariables.h"
#include "engine/Variables.h"

namespace weightedinfo {

using weighted_bindings::WorkerPool;

namespace py = pybind11;

/* The arrays of a compressed-column matrix. */
struct SparseInput {
    py::array indptr;
    py::array indices;
    py::array data;
};

/* True when X is a compressed-column matrix (format "csc" with indptr, indices and
 * data), which is then read through sparseInput. */
bool isSparseInput(const py::object &X);

/* The arrays of X (ValueError when they do not describe a matrix of numFeatures
 * columns, TypeError for an element type the engine does not read). */
SparseInput sparseInput(const py::object &X, int32_t numFeatures);

class SparseFeatures {
public:
    /* Prepares every column of input (numSamples rows) on pool into features (one
     * variable per column, pointing into this object), the GIL held on entry and
     * released while columns are prepared; column j is named "X, column firstFeature
     * + j" in a preparation error, and ValueError names a column whose row indices
     * are not ascending within 0 .. numSamples - 1. */
    SparseFeatures(const SparseInput &input, int32_t numSamples,
                   const weighted_engine::EngineHost *host, WorkerPool &pool, int32_t firstFeature,
                   std::vector<weighted_engine::Variable> &features);

    int32_t numSamples() const { return numSamples_; }

private:
    friend struct SparseChunk;
    int32_t numSamples_;
    std::unique_ptr<int32_t[]> rows_;
    std::unique_ptr<uint8_t[]> narrowLabels_;
    std::vector<weighted_engine::SparseColumn> columns_;
    /* Per column, where needed: its wide labels, or its dense labels. */
    std::vector<std::unique_ptr<uint32_t[]>> wideLabels_;
    std::vector<std::unique_ptr<uint8_t[]>> denseLabels_;
};

} // namespace weightedinfo

#endif /* WEIGHTEDINFO_SPARSE_FEATURES_H */
