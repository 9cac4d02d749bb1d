/*
 * The feature matrix of a selection or of the scores of every feature, prepared for
 * the engine: from a two-dimensional numpy array read in place, or from a column
 * source (an object with shape == (n_samples, n_features) and column_block(begin,
 * end) returning those columns as a two-dimensional array), read a bounded number of
 * columns at a time so that no dense copy of the whole matrix is made (or as many as
 * the source's block_end(begin, end) chooses, when it has one), or from a
 * compressed-column sparse matrix (SparseFeatures.h). Features of at
 * most maxNarrowStates states are kept as bytes in one block, wider ones as 32-bit
 * labels of their own; the columns are prepared on a worker pool.
 */
#ifndef WEIGHTEDINFO_PREPARED_FEATURES_H
#define WEIGHTEDINFO_PREPARED_FEATURES_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "bindings/WorkerPool.h"
#include "engine/Binning.h"
#include "engine/EngineHost.h"
#include "engine/FeatureStore.h"
#include "engine/Variables.h"
#include "python/src/BinnedColumns.h"
#include "python/src/SparseFeatures.h"

namespace weightedinfo {

using weighted_bindings::WorkerPool;

namespace py = pybind11;

/* What X is: a numpy array, or a column source, and its shape. */
struct FeatureInput {
    py::array array;
    py::object source = py::none();
    /* A compressed-column sparse matrix, when X is one. */
    std::optional<SparseInput> sparse;
    int32_t numSamples;
    int32_t numFeatures;
};

/* The input X names: a compressed-column sparse matrix (isSparseInput), a column
 * source when X has column_block (and is no numpy array), else X as a numpy array (converted when it is not one already). ValueError
 * when it is not two-dimensional, holds no sample or no feature, or its layout cannot
 * be read in place; TypeError when it cannot be an array or its element type is not
 * read. Called with the GIL held. */
FeatureInput featureInput(const py::object &X);

/* How a fit bins the columns while they are prepared, and what it found. */
struct FeatureBinning {
    weighted_engine::BinRule rule;
    /* Columns kept as they are: None for none, a bool array with one entry per column,
     * or a callable keep(begin, end) giving that array for columns begin .. end - 1,
     * called after column_block(begin, end) (the GIL held). */
    py::object keep = py::none();
    /* One per column, filled as the columns are prepared. */
    std::vector<ColumnBinning> columns;
    /* The first column that was refused (NaN or infinite values) or could not be read
     * exactly as doubles, -1 for none; preparation stops after its block. */
    int32_t stoppedAt = -1;
};

/* The keep flags of columns first .. first + count - 1 into flags (one byte each), from
 * keep as FeatureBinning holds it; the GIL held. */
void keptColumns(const py::object &keep, int32_t first, int32_t count, std::vector<uint8_t> &flags);

class PreparedFeatures {
public:
    /* Prepares every column of input on pool (the GIL held on entry and on return,
     * released while columns are prepared) into a store of the engine's; column j is
     * named "X, column firstFeature + j" in a preparation error. Every block comes from
     * host, which must outlive this object. With binning, every column is binned by its
     * rule on the way (see FeatureBinning). With readInPlace, a column of bytes of an
     * input array that are compact labels already is read where it is: the array must
     * then outlive this object. */
    PreparedFeatures(const FeatureInput &input, const weighted_engine::EngineHost *host,
                     WorkerPool &pool, int32_t firstFeature, FeatureBinning *binning = nullptr,
                     bool readInPlace = false);
    ~PreparedFeatures();
    PreparedFeatures(const PreparedFeatures &) = delete;
    PreparedFeatures &operator=(const PreparedFeatures &) = delete;

    /* One prepared variable per feature, valid while this object lives. */
    const weighted_engine::Variable *variables() const
    {
        return sparse_ ? sparseVariables_.data() : store_.features;
    }

    /* A copy of the prepared labels of feature j (uint8 for a narrow feature, uint32
     * otherwise) and its number of states. */
    py::tuple labelsOf(int32_t j) const;

private:
    friend struct FeatureChunk;
    const weighted_engine::EngineHost *host_;
    weighted_engine::FeatureStore store_;
    /* A sparse input's features, kept apart (store_ then holds none). */
    std::unique_ptr<SparseFeatures> sparse_;
    std::vector<weighted_engine::Variable> sparseVariables_;
};

} // namespace weightedinfo

#endif /* WEIGHTEDINFO_PREPARED_FEATURES_H */
