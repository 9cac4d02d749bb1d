/*
 * mex_answers: calls the built .mexa64 files through the emulated host on inputs read
 * from standard input and prints every output by its bits, so that another front end
 * (the Python package's tests) can compare its answers with the MEX files' exactly.
 *
 * Input, one call after another:
 *     call NAME NUM_OUTPUTS NUM_INPUTS
 *     ROWS COLUMNS BITS...        (one line per input, column-major values)
 * where NAME is WeightedNivoraMex or WeightedTalvexMex and each value is the 16 hex
 * digits of its IEEE-754 bits. Output, one block per call:
 *     answer NUM_OUTPUTS
 *     ROWS COLUMNS BITS...  or  none     (one line per output slot)
 *     error HEX_OF_MESSAGE    or  error -
 *     printed HEX_OF_TEXT     or  printed -
 * Usage: mex_answers [MEX_DIR] < calls
 */
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emulated_host/EmulatedHost.h"

namespace {

double fromBits(const std::string &hex)
{
    uint64_t bits = std::stoull(hex, nullptr, 16);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string bitsOf(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, bits);
    return text;
}

std::string hexOf(const std::string &text)
{
    if (text.empty()) return "-";
    std::string hex;
    char byte[3];
    for (unsigned char c : text) {
        std::snprintf(byte, sizeof byte, "%02x", c);
        hex += byte;
    }
    return hex;
}

} // namespace

int main(int argc, char **argv)
{
    std::string mexDir = argc > 1 ? argv[1] : WEIGHTED_MEX_DIR;
    std::map<std::string, std::unique_ptr<emulated::MexFile>> files;
    std::string word;
    while (std::cin >> word) {
        if (word != "call") {
            std::cerr << "mex_answers: expected 'call', got '" << word << "'\n";
            return 2;
        }
        std::string name;
        int numOutputs = 0, numInputs = 0;
        std::cin >> name >> numOutputs >> numInputs;
        if (name != "WeightedNivoraMex" && name != "WeightedTalvexMex") {
            std::cerr << "mex_answers: unknown MEX file '" << name << "'\n";
            return 2;
        }
        std::vector<emulated::ArrayPtr> inputs;
        for (int input = 0; input < numInputs; input++) {
            std::size_t rows = 0, columns = 0;
            std::cin >> rows >> columns;
            std::vector<double> values(rows * columns);
            for (double &value : values) {
                std::string hex;
                std::cin >> hex;
                value = fromBits(hex);
            }
            inputs.push_back(emulated::makeMatrix(rows, columns, values));
        }
        if (!std::cin) {
            std::cerr << "mex_answers: incomplete call of " << name << "\n";
            return 2;
        }
        std::unique_ptr<emulated::MexFile> &file = files[name];
        if (!file) file.reset(new emulated::MexFile(mexDir + "/" + name + ".mexa64"));
        std::vector<const mxArray *> arguments;
        for (const emulated::ArrayPtr &input : inputs) arguments.push_back(input.get());
        emulated::CallResult result = file->call(numOutputs, arguments);

        std::cout << "answer " << result.outputs.size() << "\n";
        for (const emulated::ArrayPtr &output : result.outputs) {
            if (!output) {
                std::cout << "none\n";
                continue;
            }
            std::cout << mxGetM(output.get()) << ' ' << mxGetN(output.get());
            for (double value : emulated::values(output.get())) std::cout << ' ' << bitsOf(value);
            std::cout << "\n";
        }
        std::cout << "error " << (result.aborted ? hexOf(result.errorMessage) : "-") << "\n";
        std::cout << "printed " << hexOf(result.printed) << "\n";
    }
    return 0;
}
