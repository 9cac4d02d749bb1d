/*
 * The front-end procedure shared by the four selectors: every feature column and
 * the class column are discretised into state vectors, the selector runs on them,
 * and the 0-based selections are handed back as doubles (-1 arriving as -1.0).
 */
#ifndef WEIGHTED_SELECTION_FRONT_END_H
#define WEIGHTED_SELECTION_FRONT_END_H

#include <stdint.h>

/* Working arrays of one front-end call, all from checkedCalloc and zero-filled. */
typedef struct {
    uint32_t *featureStateBlock;  /* numSamples * numFeatures labels, column after column */
    uint32_t *classStates;        /* numSamples labels */
    int32_t *selectedIndices;     /* k entries, 0 until a selector writes them */
    uint32_t **featureStates;     /* numFeatures pointers into featureStateBlock */
} SelectionWorkspace;

/* Obtains the workspace and discretises the columns into it; the caller owns the
 * result and hands it to finishSelection. When k, numSamples or numFeatures is below 1
 * it allocates nothing and returns an empty workspace (every pointer null). Ends the
 * call when memory runs out. */
SelectionWorkspace prepareSelection(int32_t k,
                                    int32_t numSamples,
                                    int32_t numFeatures,
                                    const double *const *featureColumns,
                                    const double *classColumn);

/* Copies the k selections into selectedFeatures as doubles and releases the workspace;
 * an empty workspace writes nothing. Returns selectedFeatures. */
double *finishSelection(SelectionWorkspace workspace,
                        int32_t k,
                        double *selectedFeatures);

#endif /* WEIGHTED_SELECTION_FRONT_END_H */
