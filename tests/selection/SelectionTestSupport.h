/*
 * Shared pieces of the selector tests: the table of the four selectors (native
 * selector, front-end, naive reference), data sets, and runners that make each call
 * as one host call and check that it ended cleanly with no block left held.
 */
#ifndef WEIGHTED_SELECTION_TEST_SUPPORT_H
#define WEIGHTED_SELECTION_TEST_SUPPORT_H

#include <cstdint>
#include <vector>

#include "NaiveSelectors.h"
#include "reference/selection/SelectionFrontEnd.h"

namespace selection_test {

using SelectorFunction = StateSelector;

using FrontEndFunction = ColumnSelector;

struct Selector {
    const char *name;
    SelectorFunction native;
    FrontEndFunction frontEnd;
    /* The naive selector of the same criterion. */
    SelectorFunction reference;
};

enum SelectorId {
    cmim,
    jmi,
    disr,
    condMI,
    numberOfSelectors
};

/* Indexed by SelectorId. */
extern const Selector selectors[numberOfSelectors];

/* Sample columns (one per feature), class labels and weights of one data set. */
struct DataSet {
    std::vector<std::vector<double>> columns;
    std::vector<double> classColumn;
    std::vector<double> weights;
};

/* The state vectors that the front-ends make of a data set. */
struct States {
    std::vector<std::vector<uint32_t>> features;
    std::vector<uint32_t> classStates;
};

struct Selection {
    std::vector<int32_t> indices;
    std::vector<double> scores;
};

/* Discretises every column of the data set with normaliseArray. */
States discretise(const DataSet &data);

/* Runs a selector (native or reference) on states as one host call, the outputs first
 * filled with indexFill and scoreFill; expects the call to end cleanly, all blocks freed. */
Selection runSelector(SelectorFunction selector, const States &states,
                      const std::vector<double> &weights, int32_t k, int32_t indexFill,
                      double scoreFill);

/* Runs a front-end on the data set as one host call, both outputs first filled with
 * fill; expects the call to end cleanly, all blocks freed. Indices come back as read
 * from selectedFeatures (doubles holding whole numbers), converted to integers. */
Selection runFrontEnd(FrontEndFunction frontEnd, const DataSet &data, int32_t k, double fill);

/* Bit patterns of doubles, for comparisons that must be exact (NaN included). */
std::vector<uint64_t> bitsOf(const std::vector<double> &values);

} // namespace selection_test

#endif /* WEIGHTED_SELECTION_TEST_SUPPORT_H */
