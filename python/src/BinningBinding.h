/*
 * Binning from Python: the columns of a fit binned and prepared once (a
 * PreparedColumns object, which select and feature_scores read in place of X), the
 * bin numbers that discretize returns, and the bins and states of the stored values of
 * sparse columns.
 */
#ifndef WEIGHTEDINFO_BINNING_BINDING_H
#define WEIGHTEDINFO_BINNING_BINDING_H

#include <pybind11/pybind11.h>

#include <memory>

#include "python/src/CallMemory.h"
#include "python/src/PreparedFeatures.h"

namespace weightedinfo {

namespace py = pybind11;

/* The columns of X binned and prepared on n_workers threads. */
class PreparedColumns {
public:
    PreparedColumns(const py::object &X, int strategy, int32_t numBins, const py::object &keep,
                    int32_t numWorkers);

    const FeatureInput &input() const { return input_; }
    const PreparedFeatures &features() const { return *prepared_; }

    /* For each column, None when it keeps its values, else its cuts (float64). */
    py::list binEdges() const;
    /* None, or (column, count, row, is_nan) of the first column holding NaN or infinite
     * values; nothing is prepared then. */
    py::object refusal() const;
    /* The first column of 64-bit integers beyond 2^53, or None. */
    py::object inexactColumn() const;

private:
    /* The blocks of the prepared features, which live as long as this object. */
    std::unique_ptr<CallMemory> memory_;
    FeatureInput input_;
    FeatureBinning binning_;
    std::unique_ptr<PreparedFeatures> prepared_;
};

/* The PreparedColumns object X is, or null. */
const PreparedColumns *preparedColumnsOf(const py::object &X);

void defineBinning(py::module_ &module);

} // namespace weightedinfo

#endif /* WEIGHTEDINFO_BINNING_BINDING_H */
