/*
 * The engine's stop hook (EngineHost::shouldStop): a host that says stop at its n-th
 * poll ends each long computation there through fail with stoppedMessage, for every n
 * up to the number of polls the whole computation makes, holding only blocks that the
 * host gave it (the test frees them, as a front end does; the sanitizer build's leak
 * check sees any other); and a host that is polled but never says stop gets the bits
 * of a host without the hook.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "engine/Distributions.h"
#include "engine/Measures.h"
#include "engine/Selection.h"
#include "engine/Variables.h"
#include "host/RefusalTexts.h"

using namespace weighted_engine;

namespace {

// Carries the message handed to the end hook out of the engine as an exception. The string is a
// copy, so it outlives whatever buffer the engine passed.
struct Ended {
    std::string message;
};

/* Blocks from calloc, tracked; says stop at poll number stopAt (never when 0). */
struct StoppingHost {
    std::set<void *> blocks;
    int64_t polls = 0;
    int64_t stopAt = 0;
    EngineHost host;

    // The host's context is this object's own address, so a copy would still report to the
    // original; build one per run and use it in place. Without the hook, poll is left null and
    // polls stays 0.
    explicit StoppingHost(bool withHook)
    {
        host = EngineHost{this,   allocate, release, end, 0, nullptr, withHook ? poll : nullptr,
                          nullptr};
    }
    ~StoppingHost()
    {
        // A stop unwinds past the engine's own releases, so the blocks still tracked are freed
        // here.
        for (void *block : blocks) free(block);
    }

    static void *allocate(void *context, size_t count, size_t elementSize)
    {
        // calloc may answer null for a size of zero, which the next line would take for exhausted
        // memory, so zero is raised to one.
        void *block = calloc(count == 0 ? 1 : count, elementSize == 0 ? 1 : elementSize);
        // This is a different type from Ended, so running out of memory cannot pass for a stop in
        // the test's catch.
        if (block == nullptr) throw std::bad_alloc();
        static_cast<StoppingHost *>(context)->blocks.insert(block);
        return block;
    }
    static void release(void *context, void *block)
    {
        // Forgetting the block before freeing it keeps the destructor from freeing it a second
        // time.
        static_cast<StoppingHost *>(context)->blocks.erase(block);
        free(block);
    }
    // Must not return to the engine; throwing meets that and brings control back to the test's
    // catch.
    [[noreturn]] static void end(void *, const char *message) { throw Ended{message}; }
    static int poll(void *context)
    {
        StoppingHost *stopping = static_cast<StoppingHost *>(context);
        // Counting comes before comparing, so the first poll is number 1 and a stopAt of 0 matches
        // none. Equality says stop at a single poll; later polls would still be counted.
        return ++stopping->polls == stopping->stopAt;
    }
};

/* Bits of every number a computation answers. */
using Computation = std::function<std::vector<uint64_t>(const EngineHost *)>;

// Comparing integers instead of doubles tells 0.0 from -0.0 and lets a NaN equal itself.
std::vector<uint64_t> bitsOf(const double *values, size_t count)
{
    std::vector<uint64_t> bits(count);
    memcpy(bits.data(), values, count * sizeof(double));
    return bits;
}

/* 70,000 samples: two blocks of polling in every loop over the samples. */
const int32_t numSamples = 70000;

struct Data {
    std::vector<double> columns[6];
    std::vector<double> weights;
    Data()
    {
        uint64_t state = 12345;
        // A linear congruential generator whose unsigned state wraps modulo 2^64. Its low bits
        // repeat after short periods, so the shift keeps the upper 31.
        auto next = [&] {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return (uint32_t)(state >> 33);
        };
        for (int c = 0; c < 6; c++) {
            // Columns 0 to 4 draw from 4 to 8 states, for example 0 to 5 when c is 2; column 5
            // draws from 3000 and serves as the wide one.
            for (int32_t i = 0; i < numSamples; i++)
                columns[c].push_back((double)(next() % (c == 5 ? 3000 : 4 + c)));
        }
        // Weights run from 0.5 to 2.48 in steps of 0.02: a draw of 25 gives 1.0, a draw of 99
        // gives 2.48.
        for (int32_t i = 0; i < numSamples; i++) weights.push_back(0.5 + (next() % 100) / 50.0);
    }
};

/* The columns prepared on host into labels (owned by the caller). */
std::vector<Variable> prepared(const EngineHost *host, const Data &data,
                               std::vector<std::vector<uint32_t>> &labels)
{
    std::vector<Variable> variables;
    Scratch scratch = {nullptr, 0};
    // All six vectors get their full size before the loop, so the storage handed to
    // prepareVariable does not move afterwards.
    labels.assign(6, std::vector<uint32_t>((size_t)numSamples));
    for (int c = 0; c < 6; c++) {
        variables.push_back(
            prepareVariable(host, &scratch, data.columns[c].data(), numSamples, labels[c].data()));
    }
    // Skipped when a poll ends the preparation; the blocks then fall to the destructor of
    // StoppingHost.
    releaseScratch(host, &scratch);
    return variables;
}

TEST(EngineStop, EveryPollCanEndTheComputationAndPollingChangesNoBit)
{
    const Data data;
    const struct {
        const char *what;
        Computation compute;
    } cases[] = {
        {"preparation and the measures",
         [&](const EngineHost *host) {
             std::vector<std::vector<uint32_t>> labels;
             std::vector<Variable> v = prepared(host, data, labels);
             double answers[3] = {weightedMeasure(host, measureConditionalMutualInformation, &v[0],
                                                  &v[1], &v[2], data.weights.data(), numSamples),
                                  weightedMeasure(host, measureMutualInformation, &v[5], &v[1],
                                                  &v[1], data.weights.data(), numSamples),
                                  weightedMeasure(host, measureJointEntropy, &v[3], &v[5], &v[5],
                                                  data.weights.data(), numSamples)};
             return bitsOf(answers, 3);
         }},
        {"a distribution of 100,000 states",
         [&](const EngineHost *host) {
             std::vector<uint32_t> labels((size_t)numSamples);
             // 7 shares no factor with 100,000, so the 70,000 samples get distinct labels and
             // 30,000 states stay empty. Sample 14286 wraps: 100,002 becomes 2. The largest
             // product, 489,993, fits an int.
             for (int32_t i = 0; i < numSamples; i++) labels[i] = (uint32_t)(i * 7) % 100000;
             std::vector<double> p(100000), w(100000);
             weightedDistribution(host, labels.data(), 100000, data.weights.data(), numSamples,
                                  p.data(), w.data());
             std::vector<uint64_t> bits = bitsOf(p.data(), p.size());
             std::vector<uint64_t> more = bitsOf(w.data(), w.size());
             bits.insert(bits.end(), more.begin(), more.end());
             return bits;
         }},
        {"a joint distribution of 300 by 300 states",
         [&](const EngineHost *host) {
             std::vector<uint32_t> x((size_t)numSamples), y((size_t)numSamples);
             for (int32_t i = 0; i < numSamples; i++) {
                 x[i] = (uint32_t)(i * 7) % 300;
                 // The division truncates, so y does not simply follow x: sample 100 has x = 700 %
                 // 300 = 100 and y = 185.
                 y[i] = (uint32_t)(i * 13 / 7) % 300;
             }
             // The two joint tables need 300 * 300 = 90,000 cells; the other four have one cell
             // per state of a single variable.
             std::vector<double> tables[6] = {
                 std::vector<double>(90000), std::vector<double>(90000), std::vector<double>(300),
                 std::vector<double>(300),   std::vector<double>(300),   std::vector<double>(300)};
             weightedJointDistribution(host, x.data(), 300, y.data(), 300, data.weights.data(),
                                       numSamples, tables[0].data(), tables[1].data(),
                                       tables[2].data(), tables[3].data(), tables[4].data(),
                                       tables[5].data());
             std::vector<uint64_t> bits;
             for (const std::vector<double> &table : tables) {
                 std::vector<uint64_t> more = bitsOf(table.data(), table.size());
                 bits.insert(bits.end(), more.begin(), more.end());
             }
             return bits;
         }},
        {"every feature's scores and two selections",
         [&](const EngineHost *host) {
             std::vector<std::vector<uint32_t>> labels;
             std::vector<Variable> v = prepared(host, data, labels);
             // Five features are offered, so the wide column v[5] serves as the class and is not a
             // candidate itself.
             const SelectionProblem problem = {numSamples, 5, v.data(), v[5], data.weights.data()};
             // Slots 0 to 4 take the feature scores, 5 to 7 the JMI scores and 8 to 10 the CMIM
             // scores.
             double answers[5 + 3 + 3];
             scoreFeatures(host, nullptr, &problem, nullptr, answers);
             int32_t picks[3];
             selectFeatures(host, nullptr, criterionJMI, 3, &problem, picks, answers + 5, nullptr);
             selectFeatures(host, nullptr, criterionCMIM, 3, &problem, picks, answers + 8, nullptr);
             return bitsOf(answers, 11);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StoppingHost plain(false);
        const std::vector<uint64_t> expected = c.compute(&plain.host);
        StoppingHost polled(true);
        // stopAt is still 0 here, so this run reaches its end and leaves the total number of polls
        // behind.
        EXPECT_EQ(c.compute(&polled.host), expected);
        const int64_t numPolls = polled.polls;
        // With no polls the loop below would be empty and the case would pass without testing a
        // stop.
        EXPECT_GT(numPolls, 2);
        for (int64_t stopAt = 1; stopAt <= numPolls; stopAt++) {
            // A fresh host restarts the count at 0, so the same computation meets its polls under
            // the same numbers as in the full run.
            StoppingHost stopping(true);
            stopping.stopAt = stopAt;
            try {
                c.compute(&stopping.host);
                // Reached when the computation returns normally, meaning that the answer to the
                // poll did not end it.
                ADD_FAILURE() << "not stopped at poll " << stopAt;
            } catch (const Ended &ended) {
                ASSERT_EQ(ended.message, stoppedMessage) << "at poll " << stopAt;
            }
            // A higher count would mean that the engine went on polling after it was told to stop.
            EXPECT_EQ(stopping.polls, stopAt);
        }
    }
}

} // namespace
