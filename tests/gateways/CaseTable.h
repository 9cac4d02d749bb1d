/*
 * Reader of the gateway case tables (the .cases files of tests/gateway_cases,
 * format in FORMAT.md there): each case is one call into a deliverable with its inputs
 * and everything the call must print, raise and create.
 */
#ifndef WEIGHTED_TESTS_CASE_TABLE_H
#define WEIGHTED_TESTS_CASE_TABLE_H

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace gatewaycases {

/* One matrix of a case: an input, or an expected output (class "double"). */
struct MatrixSpec {
    std::string arrayClass =
        "double"; /* double, single, int32, uint8, logical, char, complex, sparse */
    std::size_t rows = 0;
    std::size_t columns = 0;
    std::vector<double>
        values;            /* rows * columns values, column-major; empty when none were written */
    bool unstored = false; /* an input whose header claims the shape but that holds no values */
};

struct GatewayCase {
    std::string name;
    std::string location; /* file:line of the case line, for messages */
    std::string mex;      /* WeightedNivoraMex or WeightedTalvexMex */
    int numOutputs = 0;
    std::vector<MatrixSpec> inputs;
    std::string printed; /* concatenation of the print lines */
    bool expectError = false;
    std::string errorMessage;
    std::map<int, MatrixSpec> outputs; /* slot -> expected matrix */
    std::vector<int> absentOutputs;    /* slots named by noout */
    bool heldGiven = false;
    std::size_t held = 0;
    std::size_t limit = 0; /* 0: no allocation limit */
    bool emulatedOnly = false;
    bool octaveOnly = false; /* shows how Octave itself answers; not run on the emulated host */
};

/* The cases of every *.cases file in directory, in file-name order then file order.
 * Problems found while reading (syntax, duplicate names, missing files) are
 * appended to errors, one line each, naming file and line. */
std::vector<GatewayCase> readCaseDirectory(const std::string &directory,
                                           std::vector<std::string> &errors);

/* The cases of one table given as text; source names it in messages. */
std::vector<GatewayCase> readCaseText(const std::string &text, const std::string &source,
                                      std::vector<std::string> &errors);

/* True when two doubles have the same bits, or are both NaN. */
bool sameValue(double expected, double actual);

/* The notation of a value as the tables write it: %.17g, NaN, Inf, -Inf, -0. */
std::string formatValue(double value);

} // namespace gatewaycases

#endif /* WEIGHTED_TESTS_CASE_TABLE_H */
