/*
 * The terms of the selectors for sparse candidates, counted from the listed rows:
 * the cells of zero's state are the shared variable's counts less the listed rows'
 * counts, so with constant weights a term costs time in the listed rows plus the
 * size of its tables; with weights that vary, the zero cells' weight sums are added
 * over the rows not listed, in sample order. Cells, their order and every sum are
 * those of the dense kernels, so the bits are the same. Each routine returns false,
 * computing nothing, where its tables would not be dense; the caller then expands
 * the candidate and takes the dense kernels.
 */
#ifndef WEIGHTED_ENGINE_SPARSE_TERMS_H
#define WEIGHTED_ENGINE_SPARSE_TERMS_H

#include "engine/SparseVariables.h"
#include "engine/TermKernels.h"

namespace weighted_engine {

/* mutualInformationWith of a sparse candidate into *value. */
bool sparseMutualInformationWith(const TermContext *context, Workspace *workspace,
                                 const Variable *candidate, const SharedVariable *other,
                                 double *value);

/* conditionalTerm of a sparse candidate into *value. */
bool sparseConditionalTerm(const TermContext *context, Workspace *workspace,
                           const Variable *candidate, const SharedVariable *condition,
                           const SharedVariable *join, double *value);

/* The pair value of a sparse candidate into *value; pick has its sparseTables. */
bool sparsePairValue(const TermContext *context, Workspace *workspace, const PairPick *pick,
                     const Variable *candidate, double *value);

/* The groups and class counts of pick into groups, as the pair values of sparse
 * candidates read them; groups without blocks get them from the host. */
void prepareSparsePairTables(const TermContext *context, const Variable *pick, PickGroups *groups);

/* True when some feature of the problem is sparse. */
bool hasSparseFeatures(const SelectionProblem *problem);

} /* namespace weighted_engine */

#endif /* WEIGHTED_ENGINE_SPARSE_TERMS_H */
