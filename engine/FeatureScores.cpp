/*
 * Scores every feature of a problem in one parallel pass, either by its information with the class
 * or, when a given variable is supplied, by a term conditional on it. The calling thread first
 * prepares everything the workers share, then the features are split into ranges, and each worker
 * writes the scores of its own ranges using a workspace of its own.
 */
#include "engine/Measures.h"
#include "engine/SelectionState.h"
#include "engine/SparseVariables.h"

namespace weighted_engine {

/* The scores of every feature: the relevance of a selection's first position, or the
 * conditional term of CMIM given one variable, for all features at once. */

namespace {

struct ScoreJob {
    TermContext terms;
    /* The caller's hooks, from which each workspace's list takes its blocks. */
    const EngineHost *caller;
    Workspace *workspaces;
    // Null selects the unconditional score in scoreTask; otherwise this and givenWithClass are set
    // together.
    const SharedVariable *given;
    const SharedVariable *givenWithClass;
    double *scores;
};

void scoreTask(ScoreJob *job, int32_t worker, int32_t begin, int32_t end)
{
    // Picked by worker number, so two ranges running at once must carry different numbers.
    Workspace *workspace =
        workerWorkspace(job->workspaces, worker, job->caller, job->terms.problem->numSamples);
    for (int32_t j = begin; j < end; j++) {
        stopIfAsked(job->terms.host);
        const Variable *feature = &featureOf(&job->terms, j);
        job->scores[j] = job->given == nullptr
            ? mutualInformationWithClass(&job->terms, workspace, feature)
            : conditionalTerm(&job->terms, workspace, feature, job->given, job->givenWithClass);
    }
}

} /* namespace */

void scoreFeatures(const EngineHost *host, const EngineParallel *parallel,
                   const SelectionProblem *problem, const Variable *given, double *scores)
{
    const int32_t numSamples = problem->numSamples;
    // scores is left untouched in this case.
    if (numSamples < 1 || problem->numFeatures < 1) {
        return;
    }
    const int32_t numWorkers =
        parallel != nullptr && parallel->numWorkers > 1 ? parallel->numWorkers : 1;
    BlockList *blocks = newBlockList(host);
    const EngineHost *listed = &blocks->host;
    uint32_t *classCounts = scratchArray<uint32_t>(listed, (size_t)problem->classLabels.numStates);
    countStates(&problem->classLabels, numSamples, classCounts);
    double *sums = constantWeightSums(listed, problem->weights, numSamples);
    // Built before the condition is shared, because the calls below already need its terms.
    ScoreJob job = {
        TermContext{listed, problem, classCounts, sums}, host, nullptr, nullptr, nullptr, scores};
    job.workspaces = scratchArray<Workspace>(listed, (size_t)numWorkers);
    SharedVariable shared[2];
    Scratch givenLabels = {nullptr, 0};
    Variable denseGiven;
    if (given != nullptr && isSparse(*given)) {
        // given is redirected to a local dense copy, which stays in scope until the scoring has
        // finished.
        denseGiven = denseView(listed, &givenLabels, *given, numSamples);
        given = &denseGiven;
    }
    if (given != nullptr) {
        uint32_t *joinLabels = scratchArray<uint32_t>(listed, (size_t)numSamples);
        uint32_t *givenCounts = scratchArray<uint32_t>(listed, (size_t)given->numStates);
        uint32_t *joinCounts =
            scratchArray<uint32_t>(listed, joinStateBound(&job.terms, given->numStates));
        // Borrows worker 0's cells, which is possible because no scoring task has started yet.
        shareCondition(&job.terms, parallel,
                       &workerWorkspace(job.workspaces, 0, host, numSamples)->cells, given,
                       mostStates(problem), joinLabels, givenCounts, joinCounts, &shared[0],
                       &shared[1]);
        job.given = &shared[0];
        job.givenWithClass = &shared[1];
    }
    runSteps<ScoreJob, scoreTask>(parallel, problem->numFeatures, &job);
    // Must come before the block list is released, since the workspaces array itself is a block of
    // that list.
    releaseMadeWorkspaces(job.workspaces, numWorkers);
    releaseBlockList(blocks);
}

} /* namespace weighted_engine */
