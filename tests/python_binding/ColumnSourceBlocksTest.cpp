/*
 * The binding's reading of column sources, run inside this executable on an embedded
 * interpreter so that the sanitizers and valgrind watch every access: blocks that change
 * element type, order and strides from one block to the next select and score exactly
 * as the array they came from, and blocks the binding cannot read (the other byte order,
 * unaligned values, wrong shapes, no array at all) are refused before any is read, the
 * next call answering as ever; and calls that a signal handler's exception ends in the
 * middle release every block and leave the next call's bits as they were.
 */
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <string>

#include "python/src/CallMemory.h"
#include "python/src/Interrupts.h"
#include "python/src/SelectionBinding.h"

namespace py = pybind11;

// Puts the functions that defineSelection adds to the module into this executable, where the
// Python sources import them as binding_under_test. The macro has to stand at namespace scope,
// because it registers the module during static initialisation and pybind11 wants embedded modules
// registered before the interpreter starts.
PYBIND11_EMBEDDED_MODULE(binding_under_test, module)
{
    weightedinfo::defineSelection(module);
    // Turns a CallStopped that leaves a bound function into whatever raiseStopped raises. An
    // exception of another type escapes the rethrow uncaught, and pybind11 then offers it to the
    // next translator.
    py::register_exception_translator([](std::exception_ptr pending) {
        try {
            if (pending) std::rethrow_exception(pending);
        } catch (const weightedinfo::CallStopped &) {
            weightedinfo::raiseStopped();
        }
    });
}

namespace {

// Shared Python definitions of the suite. X holds whole numbers from 0 to 5, which every element
// type in FORMS represents exactly, so a converted block carries the same values and results can
// be compared bit by bit. The seed is fixed, so each run draws the same data. In unaligned, the
// buffer has one spare byte and the doubles begin at offset 1, off their 8-byte boundary.
const char *sources = R"(
import numpy as np
import binding_under_test as engine

rng = np.random.default_rng(11)
X = rng.integers(0, 6, (120, 400)).astype(np.float64)
y = (X[:, 7] + X[:, 300]) % 3
weights = rng.uniform(0.5, 2.0, 120)

def bits(values):
    return np.ascontiguousarray(values, dtype=np.float64).view(np.uint64).tolist()

def negative_strides(block, dtype):
    return np.ascontiguousarray(block[::-1, ::-1], dtype=dtype)[::-1, ::-1]

def every_other_row_and_third_column(block, dtype):
    spread = np.zeros((2 * block.shape[0], 3 * block.shape[1]), dtype=dtype)
    spread[::2, ::3] = block
    return spread[::2, ::3]

# Row-major blocks of one byte before row-major blocks of eight, the selector's blocks
# (bins stacked as int32 columns, then a view of the input itself), and every other order.
FORMS = [
    lambda block: np.ascontiguousarray(block, dtype=np.int8),
    lambda block: np.ascontiguousarray(block, dtype=np.float64),
    lambda block: np.column_stack([column.astype(np.int32) for column in block.T]),
    lambda block: block,
    lambda block: np.asfortranarray(block, dtype=np.uint16),
    lambda block: negative_strides(block, np.float32),
    lambda block: every_other_row_and_third_column(block, np.int64),
    lambda block: np.ascontiguousarray(block, dtype=np.uint8),
    lambda block: np.ascontiguousarray(block.T, dtype=np.int32).T,
]

class ChangingBlocks:
    """Hands out each block in the next of forms."""

    def __init__(self, forms):
        self.shape = X.shape
        self.forms = forms
        self.calls = 0

    def column_block(self, begin, end):
        form = self.forms[self.calls % len(self.forms)]
        self.calls += 1
        return form(X[:, begin:end])

def unaligned(block):
    raw = np.zeros(block.size * 8 + 1, dtype=np.uint8)
    values = np.frombuffer(raw.data, dtype=np.float64, count=block.size, offset=1)
    values[:] = block.ravel()
    return values.reshape(block.shape)
)";

// Runs the code in the interpreter's main namespace, so names defined by one call stay visible to
// later ones. A Python exception, a failed assert included, becomes a fatal test failure with its
// message. FAIL returns from this function only, so it must stay void; when it happens in SetUp,
// Google Test skips the test body.
void runPython(const char *code)
{
    try {
        py::exec(code);
    } catch (const py::error_already_set &error) {
        FAIL() << error.what();
    }
}

class ColumnSourceBlocks : public ::testing::Test {
protected:
    // One interpreter serves the whole suite, since NumPy does not support being loaded again
    // after an interpreter has been finalised and restarted.
    static void SetUpTestSuite() { interpreter_ = new py::scoped_interpreter(); }
    static void TearDownTestSuite()
    {
        delete interpreter_;
        interpreter_ = nullptr;
    }
    // Runs before each test in the same namespace, so X, y, weights and FORMS are rebuilt from the
    // seed even if an earlier test changed them.
    void SetUp() override { runPython(sources); }

private:
    static py::scoped_interpreter *interpreter_;
};

py::scoped_interpreter *ColumnSourceBlocks::interpreter_ = nullptr;

TEST_F(ColumnSourceBlocks, BlocksOfChangingTypeOrderAndStridesAnswerAsTheArray)
{
    // The expected result comes from the plain array with one worker, so the runs with more
    // workers also check that the worker count changes no bit. More than one column_block call is
    // required, because a single block would never exercise a change of form.
    runPython(R"(
for criterion in (0, 1, 5):
    for workers in (1, 3):
        expected = engine.select(X, y, 6, criterion, weights, 1)
        source = ChangingBlocks(FORMS)
        actual = engine.select(source, y, 6, criterion, weights, workers)
        assert source.calls > 1
        assert actual[0].tolist() == expected[0].tolist(), (criterion, workers)
        assert bits(actual[1]) == bits(expected[1]), (criterion, workers)
expected_scores = bits(engine.feature_scores(X, y, None, weights, 1))
for workers in (1, 2):
    assert bits(engine.feature_scores(ChangingBlocks(FORMS), y, None, weights, workers)) == expected_scores
)");
}

TEST_F(ColumnSourceBlocks, UnreadableBlocksAreRefusedAndTheNextCallAnswers)
{
    // ChangingBlocks alternates between two forms here, so call 0 gets the readable int8 block and
    // call 1 the refused one. The shape cases are off by one row (119 instead of 120), by one
    // column, or by a dimension. An exception of another class passes the except clause and fails
    // the test through runPython. The full selection after each refusal shows that no state of the
    // refused call carries over.
    runPython(R"(
refused = [
    (lambda block: block.astype(">f8"), TypeError, "other byte order"),
    (unaligned, TypeError, "memory layout"),
    (lambda block: block.astype(np.complex128), TypeError, "unsupported element type"),
    (lambda block: block.astype(object), TypeError, "unsupported element type"),
    (lambda block: block.tolist(), TypeError, "must return a numpy array"),
    (lambda block: block[:-1], ValueError, "must return an array of shape"),
    (lambda block: block[:, :-1], ValueError, "must return an array of shape"),
    (lambda block: block.ravel(), ValueError, "must return an array of shape"),
]
expected = engine.select(X, y, 4, 1, weights, 1)
for form, error, fragment in refused:
    for workers in (1, 2):
        # The first block is read correctly, the refusal comes at the second.
        try:
            engine.select(ChangingBlocks([FORMS[0], form]), y, 4, 1, weights, workers)
        except error as refusal:
            assert fragment in str(refusal), (fragment, str(refusal))
        else:
            raise AssertionError("not refused: " + fragment)
        actual = engine.select(ChangingBlocks(FORMS), y, 4, 1, weights, workers)
        assert actual[0].tolist() == expected[0].tolist() and bits(actual[1]) == bits(expected[1])
)");
}

TEST_F(ColumnSourceBlocks, CallsEndedBySignalsReleaseTheirBlocksAndTheNextCallAnswers)
{
    // Delays run from 1 to 7 ms and start over (call 0 gives 1 ms, call 6 gives 7 ms, call 7 gives
    // 1 ms again), so alarms land at different stages of the work. The closing assertion on ended
    // rejects a run in which every call finished first. The timer is disarmed before the old
    // handler returns, because SIGALRM's default action would end the process.
    runPython(R"(
import signal

class Alarm(Exception):
    pass

def alarm(signum, frame):
    raise Alarm()

previous = signal.signal(signal.SIGALRM, alarm)
expected = engine.select(X, y, 40, 1, weights, 2)
expected_scores = bits(engine.feature_scores(X, y, None, weights, 2))
ended = 0
try:
    for delay in [0.001 * (1 + call % 7) for call in range(20)]:
        signal.setitimer(signal.ITIMER_REAL, delay)
        try:
            engine.select(ChangingBlocks(FORMS), y, 40, 1, weights, 2)
            engine.feature_scores(X, y, None, weights, 2)
            signal.setitimer(signal.ITIMER_REAL, 0)
        except Alarm:
            ended += 1
finally:
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)
assert ended > 0
actual = engine.select(X, y, 40, 1, weights, 2)
assert actual[0].tolist() == expected[0].tolist() and bits(actual[1]) == bits(expected[1])
assert bits(engine.feature_scores(X, y, None, weights, 2)) == expected_scores
)");
}

} // namespace
