#include "engine/Measures.h"
#include "engine/SelectionState.h"
#include "engine/SparseVariables.h"

namespace weighted_engine {

/* The scores of every feature: the relevance of a selection's first position, or the
 * conditional term of CMIM given one variable, for all features at once. */

namespace {

struct ScoreJob {
    TermContext terms;
    Workspace *workspaces;
    const SharedVariable *given;
    const SharedVariable *givenWithClass;
    double *scores;
};

void scoreTask(void *opaque, int32_t worker, int32_t begin, int32_t end)
{
    ScoreJob *job = static_cast<ScoreJob *>(opaque);
    for (int32_t j = begin; j < end; j++) {
        const Variable *feature = &featureOf(&job->terms, j);
        job->scores[j] = job->given == nullptr
            ? mutualInformationWithClass(&job->terms, &job->workspaces[worker], feature)
            : conditionalTerm(&job->terms, &job->workspaces[worker], feature, job->given,
                              job->givenWithClass);
    }
}

} /* namespace */

void scoreFeatures(const EngineHost *host, const EngineParallel *parallel,
                   const SelectionProblem *problem, const Variable *given, double *scores)
{
    const int32_t numSamples = problem->numSamples;
    if (numSamples < 1 || problem->numFeatures < 1) {
        return;
    }
    const int32_t numWorkers =
        parallel != nullptr && parallel->numWorkers > 1 ? parallel->numWorkers : 1;
    uint32_t *classCounts = scratchArray<uint32_t>(host, (size_t)problem->classLabels.numStates);
    countStates(&problem->classLabels, numSamples, classCounts);
    double *sums = constantWeightSums(host, problem->weights, numSamples);
    ScoreJob job = {TermContext{host, problem, classCounts, sums}, nullptr, nullptr, nullptr,
                    scores};
    job.workspaces = scratchArray<Workspace>(host, (size_t)numWorkers);
    for (int32_t w = 0; w < numWorkers; w++) {
        job.workspaces[w] = newWorkspace(host, numSamples);
    }
    uint32_t *joinLabels = nullptr;
    uint32_t *counts = nullptr;
    unsigned char *groupingBlock = nullptr;
    SharedVariable shared[2];
    Grouping groupings[2];
    Scratch givenLabels = {nullptr, 0};
    Variable denseGiven;
    if (given != nullptr && isSparse(*given)) {
        denseGiven = denseView(host, &givenLabels, *given, numSamples);
        given = &denseGiven;
    }
    if (given != nullptr) {
        /* Z and the class joined with it, (Y, Z) by first appearance, with their
         * samples per state, and grouped by state where the widest feature's tables
         * given Z cannot be dense. */
        joinLabels = scratchArray<uint32_t>(host, (size_t)numSamples);
        counts = scratchArray<uint32_t>(host, 2 * (size_t)numSamples);
        Variable join = mergeByFirstAppearance(&job.workspaces[0].cells, &problem->classLabels,
                                               given, numSamples, joinLabels);
        countStates(given, numSamples, counts);
        countStates(&join, numSamples, counts + numSamples);
        shared[0] = SharedVariable{*given, counts, nullptr};
        shared[1] = SharedVariable{join, counts + numSamples, nullptr};
        int32_t largestFeature = 0;
        for (int32_t j = 0; j < problem->numFeatures; j++) {
            largestFeature = problem->features[j].numStates > largestFeature
                ? problem->features[j].numStates
                : largestFeature;
        }
        const int64_t widestCells = (int64_t)largestFeature * (given->numStates + join.numStates);
        if (!fitsDensely(&job.terms, widestCells, conditionalTermSlack)) {
            const size_t samples = (size_t)numSamples;
            groupingBlock = scratchArray<unsigned char>(
                host, 2 * (samples * (3 * sizeof(int32_t) + sizeof(double)) + sizeof(int32_t)));
            /* The doubles first, so that every array is aligned for its type. */
            unsigned char *next = groupingBlock;
            for (Grouping &grouping : groupings) {
                grouping.weights = reinterpret_cast<double *>(next);
                next += samples * sizeof(double);
            }
            for (Grouping &grouping : groupings) {
                grouping.order = reinterpret_cast<int32_t *>(next);
                next += samples * sizeof(int32_t);
                grouping.sharedStates = reinterpret_cast<int32_t *>(next);
                next += samples * sizeof(int32_t);
                grouping.starts = reinterpret_cast<int32_t *>(next);
                next += (samples + 1) * sizeof(int32_t);
            }
            for (int g = 0; g < 2; g++) {
                groupByState(&shared[g].variable, shared[g].counts, problem->weights, numSamples,
                             &groupings[g]);
                shared[g].grouping = &groupings[g];
            }
        }
        job.given = &shared[0];
        job.givenWithClass = &shared[1];
    }
    runTask(parallel, problem->numFeatures, scoreTask, &job);
    for (int32_t w = 0; w < numWorkers; w++) {
        releaseWorkspace(&job.workspaces[w]);
    }
    host->release(host->context, job.workspaces);
    releaseScratch(host, &givenLabels);
    void *blocks[] = {joinLabels, counts, groupingBlock, sums};
    for (void *block : blocks) {
        if (block != nullptr) {
            host->release(host->context, block);
        }
    }
    host->release(host->context, classCounts);
}

} /* namespace weighted_engine */
