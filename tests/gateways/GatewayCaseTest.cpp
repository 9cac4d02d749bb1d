/*
 * Runs every case of the gateway case tables through the emulated host on the
 * built .mexa64 files, one test per case: printed text, host error, every output
 * slot (presence, shape, values by bits) and the blocks left held must be as the
 * case says; no call may leave a stray array, write a slot beyond those provided,
 * free a foreign block or change its inputs.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "CaseTable.h"
#include "emulated_host/EmulatedHost.h"

namespace gatewaycases {

/* A case shows in test output by its place and name. */
void PrintTo(const GatewayCase &c, std::ostream *out) { *out << c.location << ": " << c.name; }

} // namespace gatewaycases

namespace {

using gatewaycases::GatewayCase;
using gatewaycases::MatrixSpec;

// Result of one read of the tables: the cases this program runs, and the reader's complaints,
// which ReadsWithoutErrors turns into a failure.
struct CaseTable {
    std::vector<GatewayCase> cases;
    std::vector<std::string> errors;
};

// Reads the directory on the first call and hands out the same object afterwards, so the
// instantiated tests and ReadsWithoutErrors see one and the same read.
const CaseTable &caseTable()
{
    static const CaseTable table = [] {
        CaseTable read;
        // Octave-only cases are dropped here, before any test is made of them, but errors found
        // while reading them stay in read.errors. Moving out of c is fine because the loop runs
        // over a temporary vector that nobody else sees.
        for (GatewayCase &c :
             gatewaycases::readCaseDirectory(WEIGHTED_GATEWAY_CASES_DIR, read.errors))
            if (!c.octaveOnly) read.cases.push_back(std::move(c));
        return read;
    }();
    return table;
}

/* The deliverables, each loaded once as the host loads it. */
const emulated::MexFile &mexFile(const std::string &name)
{
    static std::map<std::string, std::unique_ptr<emulated::MexFile>> loaded;
    // A first request inserts a null pointer under the name and fills it below; if loading throws,
    // the entry stays null and the next request tries again. Returned references stay valid, since
    // entries are never replaced or erased.
    std::unique_ptr<emulated::MexFile> &file = loaded[name];
    if (!file)
        file.reset(new emulated::MexFile(std::string(WEIGHTED_MEX_DIR) + "/" + name + ".mexa64"));
    return *file;
}

// Builds the array a case line describes. Written values reach the array only for class double;
// every other class gets just its shape and class.
emulated::ArrayPtr makeInput(const MatrixSpec &spec)
{
    using emulated::ArrayClass;
    static const std::map<std::string, ArrayClass> classes = {{"single", ArrayClass::Single},
                                                              {"int32", ArrayClass::Int32},
                                                              {"uint8", ArrayClass::Uint8},
                                                              {"logical", ArrayClass::Logical},
                                                              {"char", ArrayClass::Char}};
    // Must come before the class checks: an unstored input is of class double too and would
    // otherwise go to makeMatrix with a huge shape, such as 4294967302x1, and no values.
    if (spec.unstored) return emulated::makeUnstoredMatrix(spec.rows, spec.columns);
    if (spec.arrayClass == "double")
        return emulated::makeMatrix(spec.rows, spec.columns, spec.values);
    if (spec.arrayClass == "complex")
        return emulated::makeArray(ArrayClass::Double, spec.rows, spec.columns, true);
    if (spec.arrayClass == "sparse")
        return emulated::makeArray(ArrayClass::Double, spec.rows, spec.columns, false, true);
    // A class name outside the map makes at() throw, which fails the test instead of passing a
    // wrong array.
    return emulated::makeArray(classes.at(spec.arrayClass), spec.rows, spec.columns);
}

std::string describe(const std::vector<double> &values)
{
    std::ostringstream text;
    for (double v : values) text << ' ' << gatewaycases::formatValue(v);
    return text.str();
}

/* Compares one created output with its expectation; shape first, then every value. */
void expectOutput(int slot, const MatrixSpec &expected, const mxArray *actual)
{
    // The ASSERT lines leave only this function, so the caller still goes on to the other slots.
    // The null check has to precede mxGetM and mxGetN.
    ASSERT_NE(actual, nullptr) << "output " << slot << " was not created";
    ASSERT_EQ(mxGetM(actual), expected.rows) << "rows of output " << slot;
    ASSERT_EQ(mxGetN(actual), expected.columns) << "columns of output " << slot;
    const std::vector<double> values = emulated::values(actual);
    // Starting from the size comparison keeps the loop from indexing past the shorter vector.
    bool same = values.size() == expected.values.size();
    for (std::size_t i = 0; same && i < values.size(); ++i)
        same = gatewaycases::sameValue(expected.values[i], values[i]);
    EXPECT_TRUE(same) << "output " << slot << " holds" << describe(values) << "\n expected"
                      << describe(expected.values);
}

class GatewayCaseTest : public testing::TestWithParam<GatewayCase> {};

TEST_P(GatewayCaseTest, CallAnswersAsTheTableSays)
{
    const GatewayCase &c = GetParam();
    SCOPED_TRACE(c.location + ": case " + c.name);

    // Owns the arrays while inputPointers merely borrows them, so it has to outlive the call.
    std::vector<emulated::ArrayPtr> inputs;
    std::vector<const mxArray *> inputPointers;
    for (const MatrixSpec &spec : c.inputs) {
        inputs.push_back(makeInput(spec));
        inputPointers.push_back(inputs.back().get());
    }
    const emulated::MexFile &mex = mexFile(c.mex);
    // Set only after the inputs are built and the MEX file is loaded, and lifted right after the
    // call, so the limit is in force for the call alone and does not carry over into the next
    // case.
    emulated::setAllocationLimit(c.limit);
    const emulated::CallResult result = mex.call(c.numOutputs, inputPointers);
    emulated::setAllocationLimit(0);

    EXPECT_EQ(result.printed, c.printed);
    EXPECT_EQ(result.aborted, c.expectError) << "host error: " << result.errorMessage;
    if (c.expectError) {
        EXPECT_EQ(result.errorMessage, c.errorMessage);
    }
    // A count given by the case always decides. Without one, a successful call must hold nothing,
    // while a call expected to fail is not checked for held blocks.
    if (c.heldGiven) {
        EXPECT_EQ(result.blocksHeld, c.held);
    } else if (!c.expectError) {
        EXPECT_EQ(result.blocksHeld, 0u) << "blocks left held";
    }
    EXPECT_EQ(result.strayArrays, 0u) << "arrays created but stored in no output slot";
    EXPECT_FALSE(result.wroteBeyondSlots) << "an output slot beyond those provided was written";
    EXPECT_EQ(result.invalidFrees, 0u) << "mxFree of a block that mxCalloc did not hand out";
    EXPECT_FALSE(result.modifiedInputs) << "the call changed the data of an input";

    // A slot the case lists must match; any other slot must be null, which also covers those named
    // by noout.
    for (int slot = 0; slot < static_cast<int>(result.outputs.size()); ++slot) {
        const mxArray *actual = result.outputs[static_cast<std::size_t>(slot)].get();
        const auto expected = c.outputs.find(slot);
        if (expected != c.outputs.end()) {
            expectOutput(slot, expected->second, actual);
        } else {
            EXPECT_EQ(actual, nullptr)
                << "output " << slot << " was created but the case expects none there";
        }
    }
    // The loop above sees only slots that exist: with one slot provided, an expected output 3
    // would go unnoticed without this check.
    for (const auto &expected : c.outputs)
        EXPECT_LT(expected.first, static_cast<int>(result.outputs.size()))
            << "the case expects output " << expected.first
            << " beyond the slots the host provides";
}

// GoogleTest takes only letters, digits and underscores here, and refuses duplicates: cases named
// "a-b" and "a b" would both become "a_b" and clash, though the reader sees two names.
std::string caseName(const testing::TestParamInfo<GatewayCase> &info)
{
    std::string name = info.param.name;
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, GatewayCaseTest, testing::ValuesIn(caseTable().cases), caseName);

TEST(GatewayCaseTable, ReadsWithoutErrors)
{
    const CaseTable &table = caseTable();
    std::string errors;
    for (const std::string &error : table.errors) errors += error + "\n";
    EXPECT_TRUE(table.errors.empty()) << errors;
    // An empty table would instantiate no case tests and so pass unnoticed.
    EXPECT_FALSE(table.cases.empty());
}

TEST(GatewayCaseTable, FixturesAndUnstoredInputsAreReadOrRefused)
{
    // The fixture takes one line and head three, which gives the line numbers expected below: text
    // after head starts at t:4, and a second fixture stands at t:2.
    const std::string fixture = "fixture w double 2x1 1 3\n";
    const std::string head = "case c\nmex WeightedNivoraMex\nnargout 1\n";
    struct Text {
        std::string text;
        std::string error; /* what the reader reports; empty when it reads the case */
    };
    // Size limits count elements, not dimensions: 20000x20000 is 400000000 elements and refused,
    // 0x9007199254740992 is none and accepted. A missing "only emulated" is reported at the end
    // line, t:5, since it may still follow the input.
    const Text texts[] = {
        {fixture + head + "in w\nin w\nend\n", ""},
        {head + "in w\nend\n" + fixture, "t:4: no fixture named 'w'"},
        {fixture + fixture, "t:2: fixture 'w' named twice"},
        {"fixture double double 1x1 1\n", "t:1: fixture name 'double' is a class"},
        {head + fixture + "end\n", "t:4: fixture inside case 'c'"},
        {"fixture big double 0x0 unstored\n", "t:1: a fixture holds its values"},
        {head + "in double 4294967302x1 unstored\nonly emulated\nend\n", ""},
        {head + "in double 4294967302x1 unstored\nend\n",
         "t:5: case 'c' has an unstored input but is not 'only emulated'"},
        {head + "in int32 3x1 unstored\nonly emulated\nend\n",
         "t:4: only double inputs are unstored"},
        {head + "in double 20000x20000\nend\n",
         "t:4: more than 100000000 elements: write unstored"},
        {head + "in double 0x9007199254740992\nend\n", ""},
        {head + "out 0 2x2 unstored\nend\n", "t:4: an expected output holds its values"},
    };
    for (const Text &t : texts) {
        std::vector<std::string> errors;
        const std::vector<GatewayCase> cases = gatewaycases::readCaseText(t.text, "t", errors);
        if (t.error.empty()) {
            // The streamed message is evaluated only when the check fails, so front() is never
            // called on an empty vector.
            EXPECT_TRUE(errors.empty()) << t.text << errors.front();
            EXPECT_EQ(cases.size(), 1u) << t.text;
        } else {
            // Comparing whole vectors demands exactly this one error, with no follow-up messages,
            // and the refused text must yield no case.
            EXPECT_EQ(errors, std::vector<std::string>{t.error}) << t.text;
            EXPECT_TRUE(cases.empty()) << t.text;
        }
    }

    std::vector<std::string> errors;
    // Mixes a literal input with a fixture to show that inputs keep their written order and that
    // the fixture arrives with its class, shape and values.
    const std::vector<GatewayCase> cases =
        gatewaycases::readCaseText(fixture + head + "in double 1x1 1\nin w\nend\n", "t", errors);
    ASSERT_EQ(cases.size(), 1u);
    ASSERT_EQ(cases[0].inputs.size(), 2u);
    const MatrixSpec &w = cases[0].inputs[1];
    EXPECT_EQ(w.arrayClass, "double");
    EXPECT_EQ(w.rows, 2u);
    EXPECT_EQ(w.columns, 1u);
    EXPECT_EQ(w.values, (std::vector<double>{1, 3}));
    EXPECT_FALSE(w.unstored);
}

TEST(GatewayMexFiles, ReportTheRequiredApiVersion)
{
    for (const char *name : {"WeightedNivoraMex", "WeightedTalvexMex"}) {
        // Both start at 1, which differs from either expected value, so a function that leaves an
        // argument unwritten fails.
        unsigned int buildRelease = 1;
        unsigned int targetApiVersion = 1;
        mexFile(name).requiredApiVersion(buildRelease, targetApiVersion);
        EXPECT_EQ(buildRelease, 131450u) << name;
        EXPECT_EQ(targetApiVersion, 0u) << name;
    }
}

} // namespace
