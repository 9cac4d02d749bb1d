/*
 * Reader of the gateway case tables.
 */
#include "CaseTable.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>

namespace gatewaycases {

namespace {

// These names also can't be fixture names, so the second word of an `in` line means either a class
// or a fixture, not both.
const char *const knownClasses[] = {"double",  "single", "int32",   "uint8",
                                    "logical", "char",   "complex", "sparse"};

bool isKnownClass(const std::string &name)
{
    return std::find(std::begin(knownClasses), std::end(knownClasses), name)
        != std::end(knownClasses);
}

/* Thrown inside the reader for one bad line; caught per line. */
struct SyntaxError {
    // Carries no position; readCaseText puts the source and line number in front when it catches
    // the error.
    std::string message;
};

/* Splits a line into words; a double-quoted string with its escapes is one word,
 * kept with a leading quote character so that it is told from a bare word. */
std::vector<std::string> splitWords(const std::string &line)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        if (std::isspace(static_cast<unsigned char>(line[i]))) {
            ++i;
            continue;
        }
        if (line[i] == '"') {
            // The closing quote is dropped and the opening one kept, so "a b" becomes the word `"a
            // b`. Callers test the first character and take substr(1) for the text. The kept quote
            // also means that no word is ever empty.
            std::string text = "\"";
            ++i;
            bool closed = false;
            while (i < line.size()) {
                const char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c != '\\') {
                    text += c;
                    continue;
                }
                // A backslash as the last character has nothing to escape, and reading on would go
                // past the end of the line.
                if (i == line.size()) throw SyntaxError{"escape at end of line"};
                const char escaped = line[i++];
                if (escaped == 'n') text += '\n';
                else if (escaped == '"') text += '"';
                else if (escaped == '\\') text += '\\';
                else throw SyntaxError{std::string("unknown escape \\") + escaped};
            }
            if (!closed) throw SyntaxError{"unterminated string"};
            words.push_back(text);
            continue;
        }
        // A bare word runs to the next white space, so a quote in its middle is an ordinary
        // character and starts no string.
        std::size_t end = i;
        while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
        words.push_back(line.substr(i, end - i));
        i = end;
    }
    return words;
}

// Accepts the word only if strtol consumes all of it and the result lies in [lowest, highest],
// both ends included.
long parseInteger(const std::string &word, long lowest, long highest)
{
    char *end = nullptr;
    // strtol reports overflow through errno but never clears it, so an old value would reject a
    // good number.
    errno = 0;
    const long value = std::strtol(word.c_str(), &end, 10);
    // An empty word needs its own test: strtol stops at once on the terminator, which looks like a
    // full match. The shape "3x" gets here with an empty column part.
    if (word.empty() || *end != '\0' || errno != 0 || value < lowest || value > highest)
        throw SyntaxError{"bad integer '" + word + "'"};
    return value;
}

// Reads a number in one of three forms: a bit pattern of 0x and exactly 16 hex digits, a named
// special value, or a plain decimal. The pattern 0x3ff0000000000000 gives 1.0; the form lets a
// table state every bit of a double.
double parseNumber(const std::string &word)
{
    if (word.size() == 18 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        char *end = nullptr;
        const std::uint64_t bits = std::strtoull(word.c_str() + 2, &end, 16);
        if (*end != '\0') throw SyntaxError{"bad bit pattern '" + word + "'"};
        double value;
        // Copying the bytes reinterprets the pattern; a cast would convert the integer to the
        // nearest double instead.
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    if (word == "NaN") return std::nan("");
    if (word == "Inf") return HUGE_VAL;
    if (word == "-Inf") return -HUGE_VAL;
    // The character filter keeps out spellings that strtod would take by itself, such as "inf",
    // "nan" or short hexadecimal numbers, so that NaN, Inf and -Inf are the only names for special
    // values.
    const bool plainDecimal =
        !word.empty() && word.find_first_not_of("0123456789+-.eE") == std::string::npos;
    char *end = nullptr;
    const double value = plainDecimal ? std::strtod(word.c_str(), &end) : 0.0;
    // The order of this test matters: end is still null when the word is not a plain decimal, and
    // the short circuit keeps it from being dereferenced.
    if (!plainDecimal || *end != '\0') throw SyntaxError{"bad number '" + word + "'"};
    return value;
}

/* Largest number of rows or columns a shape may claim (every such count is exact as a
 * double), and most elements a matrix that holds its values may have. */
const long maxDimension = 9007199254740992L;
const std::size_t maxStoredElements = 100000000;

/* rows x columns as "RxC". */
void parseShape(const std::string &word, MatrixSpec &spec)
{
    // Splits at the first x, so "3x4" gives 3 rows and 4 columns, while "3x4x5" leaves "4x5" for
    // the columns and parseInteger rejects it.
    const std::size_t x = word.find('x');
    if (x == std::string::npos) throw SyntaxError{"bad shape '" + word + "'"};
    spec.rows = static_cast<std::size_t>(parseInteger(word.substr(0, x), 0, maxDimension));
    spec.columns = static_cast<std::size_t>(parseInteger(word.substr(x + 1), 0, maxDimension));
}

/* The values of a matrix from words[first...]: a list, fill, range, mod, unstored,
 * or nothing. */
void parseValues(const std::vector<std::string> &words, std::size_t first, MatrixSpec &spec)
{
    spec.values.clear();
    // An unstored matrix keeps only its shape and returns before the element limit is applied, so
    // its dimensions may be far larger than memory could hold.
    spec.unstored = first < words.size() && words[first] == "unstored";
    if (spec.unstored) {
        if (words.size() != first + 1) throw SyntaxError{"unstored takes nothing"};
        return;
    }
    // Dividing the limit avoids the overflow that rows * columns could have with dimensions near
    // maxDimension. With 100000 columns at most 1000 rows pass. Zero columns skip the division and
    // give a count of 0.
    if (spec.columns != 0 && spec.rows > maxStoredElements / spec.columns)
        throw SyntaxError{"more than " + std::to_string(maxStoredElements)
                          + " elements: write unstored"};
    const std::size_t count = spec.rows * spec.columns;
    // With no values given the vector stays empty even if count is not 0. readCaseText turns that
    // into zeros for an expected output and leaves it as it is for an input.
    if (first == words.size()) return;
    const std::string &form = words[first];
    if (form == "fill" || form == "range" || form == "mod") {
        if (words.size() != first + 2) throw SyntaxError{form + " takes one number"};
        const double v = parseNumber(words[first + 1]);
        // Written as a negated condition so that NaN, for which every comparison is false, is
        // rejected too.
        if (form == "mod" && !(v >= 1.0 && v == std::floor(v)))
            throw SyntaxError{"mod needs a positive integer"};
        spec.values.resize(count);
        // For a 2x3 matrix, "range 5" gives 5, 6, 7, 8, 9, 10 and "mod 3" gives 0, 1, 2, 0, 1, 2,
        // by position in the values vector.
        for (std::size_t i = 0; i < count; ++i) {
            if (form == "fill") spec.values[i] = v;
            else if (form == "range") spec.values[i] = v + static_cast<double>(i);
            else spec.values[i] = static_cast<double>(i % static_cast<std::size_t>(v));
        }
        return;
    }
    // Anything else is an explicit list, which must have exactly as many numbers as the shape has
    // elements.
    for (std::size_t i = first; i < words.size(); ++i) spec.values.push_back(parseNumber(words[i]));
    if (spec.values.size() != count)
        throw SyntaxError{"expected " + std::to_string(count) + " values, found "
                          + std::to_string(spec.values.size())};
}

std::string readFile(const std::string &path, bool &ok)
{
    std::ifstream file(path);
    // Taken right after opening, so ok tells whether the file could be opened; an empty file is
    // still ok and gives an empty text.
    ok = static_cast<bool>(file);
    std::stringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

} // namespace

// Reads the text line by line, collecting one case between its `case` and `end` lines. A bad line
// adds an entry to errors and reading goes on, so one run reports many mistakes; the case it
// belongs to is left out of the result. Fixtures live for this one text and must be defined above
// the lines that use them.
std::vector<GatewayCase> readCaseText(const std::string &text, const std::string &source,
                                      std::vector<std::string> &errors)
{
    std::vector<GatewayCase> cases;
    std::map<std::string, MatrixSpec> fixtures;
    std::istringstream lines(text);
    std::string line;
    int lineNumber = 0;
    bool inCase = false;
    bool caseBroken = false;
    GatewayCase current;
    std::set<int> slotsNamed;
    while (std::getline(lines, line)) {
        ++lineNumber;
        // Built outside the try block because the handler needs it as well.
        const std::string where = source + ":" + std::to_string(lineNumber);
        try {
            const std::vector<std::string> words = splitWords(line);
            if (words.empty() || words[0][0] == '#') continue;
            const std::string &keyword = words[0];
            if (keyword == "fixture") {
                if (inCase) throw SyntaxError{"fixture inside case '" + current.name + "'"};
                if (words.size() < 4)
                    throw SyntaxError{"fixture takes a name, a class and a shape"};
                MatrixSpec spec;
                spec.arrayClass = words[2];
                if (isKnownClass(words[1]))
                    throw SyntaxError{"fixture name '" + words[1] + "' is a class"};
                if (!isKnownClass(spec.arrayClass))
                    throw SyntaxError{"unknown class '" + spec.arrayClass + "'"};
                parseShape(words[3], spec);
                parseValues(words, 4, spec);
                if (spec.unstored) throw SyntaxError{"a fixture holds its values"};
                // emplace leaves an existing entry alone, so after a duplicate the first
                // definition stays in force.
                if (!fixtures.emplace(words[1], spec).second)
                    throw SyntaxError{"fixture '" + words[1] + "' named twice"};
                continue;
            }
            if (keyword == "case") {
                // The earlier case stays open and is marked broken by the handler, so the lines up
                // to the next `end` are read into it and then dropped with it.
                if (inCase) throw SyntaxError{"case '" + current.name + "' has no end"};
                if (words.size() != 2) throw SyntaxError{"case takes one name"};
                current = GatewayCase();
                current.name = words[1];
                current.location = where;
                slotsNamed.clear();
                inCase = true;
                caseBroken = false;
                continue;
            }
            if (!inCase) throw SyntaxError{"'" + keyword + "' outside a case"};
            if (keyword == "end") {
                // Cleared before the checks below, so that a case failing one of them is still
                // closed and the next `case` line isn't reported as nested.
                inCase = false;
                if (words.size() != 1) throw SyntaxError{"end takes nothing"};
                if (current.mex.empty())
                    throw SyntaxError{"case '" + current.name + "' names no mex"};
                const bool unstoredInput =
                    std::any_of(current.inputs.begin(), current.inputs.end(),
                                [](const MatrixSpec &input) { return input.unstored; });
                if (unstoredInput && !current.emulatedOnly)
                    throw SyntaxError{"case '" + current.name
                                      + "' has an unstored input but is not 'only emulated'"};
                // The checks above leave by throwing, so a case gets here only if they hold;
                // caseBroken covers the errors on its earlier lines.
                if (!caseBroken) cases.push_back(current);
            } else if (keyword == "mex") {
                if (words.size() != 2
                    || (words[1] != "WeightedNivoraMex" && words[1] != "WeightedTalvexMex"))
                    throw SyntaxError{"mex takes WeightedNivoraMex or WeightedTalvexMex"};
                current.mex = words[1];
            } else if (keyword == "nargout") {
                if (words.size() != 2) throw SyntaxError{"nargout takes one number"};
                current.numOutputs = static_cast<int>(parseInteger(words[1], 0, 10));
            } else if (keyword == "in" && words.size() == 2) {
                const auto fixture = fixtures.find(words[1]);
                if (fixture == fixtures.end())
                    throw SyntaxError{"no fixture named '" + words[1] + "'"};
                current.inputs.push_back(fixture->second);
            } else if (keyword == "in") {
                if (words.size() < 3)
                    throw SyntaxError{"in takes a class and a shape, or a fixture name"};
                MatrixSpec spec;
                spec.arrayClass = words[1];
                if (!isKnownClass(spec.arrayClass))
                    throw SyntaxError{"unknown class '" + spec.arrayClass + "'"};
                parseShape(words[2], spec);
                parseValues(words, 3, spec);
                if (spec.unstored && spec.arrayClass != "double")
                    throw SyntaxError{"only double inputs are unstored"};
                current.inputs.push_back(spec);
            } else if (keyword == "print" || keyword == "error") {
                if (words.size() != 2 || words[1][0] != '"')
                    throw SyntaxError{keyword + " takes one string"};
                if (keyword == "print") {
                    // Repeated lines are joined with nothing between them, so a line break must be
                    // written as \n within the string. The same goes for `error`.
                    current.printed += words[1].substr(1);
                } else {
                    current.expectError = true;
                    current.errorMessage += words[1].substr(1);
                }
            } else if (keyword == "out" || keyword == "noout") {
                if (words.size() < 2) throw SyntaxError{keyword + " takes a slot"};
                const int slot = static_cast<int>(parseInteger(words[1], 0, 9));
                // `out` and `noout` share this set, so a slot can't be expected both present and
                // absent.
                if (!slotsNamed.insert(slot).second)
                    throw SyntaxError{"slot " + words[1] + " named twice"};
                if (keyword == "noout") {
                    if (words.size() != 2) throw SyntaxError{"noout takes one slot"};
                    current.absentOutputs.push_back(slot);
                } else {
                    if (words.size() < 3) throw SyntaxError{"out takes a slot and a shape"};
                    MatrixSpec spec;
                    parseShape(words[2], spec);
                    parseValues(words, 3, spec);
                    if (spec.unstored) throw SyntaxError{"an expected output holds its values"};
                    // An output given by shape alone expects zeros: "out 0 2x2" stands for four of
                    // them. These are positive zeros, which sameValue tells from negative ones.
                    if (spec.values.empty()) spec.values.assign(spec.rows * spec.columns, 0.0);
                    current.outputs[slot] = spec;
                }
            } else if (keyword == "held") {
                if (words.size() != 2) throw SyntaxError{"held takes one number"};
                // Keeps "held 0" distinct from a case that has no `held` line.
                current.heldGiven = true;
                current.held = static_cast<std::size_t>(parseInteger(words[1], 0, 1000000));
            } else if (keyword == "limit") {
                if (words.size() != 2) throw SyntaxError{"limit takes one number"};
                current.limit = static_cast<std::size_t>(parseInteger(words[1], 1, 1L << 40));
            } else if (keyword == "only") {
                if (words.size() != 2 || (words[1] != "emulated" && words[1] != "octave"))
                    throw SyntaxError{"only takes 'emulated' or 'octave'"};
                if (words[1] == "emulated") current.emulatedOnly = true;
                else current.octaveOnly = true;
            } else {
                throw SyntaxError{"unknown keyword '" + keyword + "'"};
            }
        } catch (const SyntaxError &error) {
            errors.push_back(where + ": " + error.message);
            caseBroken = true;
        }
    }
    // The text ended inside a case, which was never added to the result.
    if (inCase) errors.push_back(source + ": case '" + current.name + "' has no end");
    return cases;
}

// Joins the cases of all .cases files directly in the directory. Case names must be unique across
// the files, not just within one.
std::vector<GatewayCase> readCaseDirectory(const std::string &directory,
                                           std::vector<std::string> &errors)
{
    std::vector<std::string> files;
    // A directory that can't be opened leaves the list empty and is reported below as having no
    // .cases files.
    if (DIR *folder = opendir(directory.c_str())) {
        while (const dirent *entry = readdir(folder)) {
            const std::string name = entry->d_name;
            // The size test comes first so that the subtraction can't wrap, and it skips a file
            // named just ".cases".
            if (name.size() > 6 && name.compare(name.size() - 6, 6, ".cases") == 0)
                files.push_back(name);
        }
        closedir(folder);
    }
    // readdir promises no order; sorting keeps the order of cases, and which of two duplicates is
    // kept, the same on every machine.
    std::sort(files.begin(), files.end());
    if (files.empty()) errors.push_back(directory + ": no .cases files");

    std::vector<GatewayCase> cases;
    std::set<std::string> names;
    for (const std::string &file : files) {
        bool ok = false;
        const std::string text = readFile(directory + "/" + file, ok);
        if (!ok) {
            errors.push_back(directory + "/" + file + ": cannot be read");
            continue;
        }
        for (GatewayCase &c : readCaseText(text, file, errors)) {
            // The first case with a name is kept and later ones are reported. Broken cases aren't
            // in the list, so they reserve no name.
            if (!names.insert(c.name).second) {
                errors.push_back(c.location + ": case name '" + c.name + "' used twice");
                continue;
            }
            cases.push_back(std::move(c));
        }
    }
    return cases;
}

// Compares exactly, without tolerance: any NaN matches any other, and all other values must agree
// in every bit. So 0.0 and -0.0 differ here although == calls them equal.
bool sameValue(double expected, double actual)
{
    if (std::isnan(expected) && std::isnan(actual)) return true;
    std::uint64_t expectedBits;
    std::uint64_t actualBits;
    std::memcpy(&expectedBits, &expected, sizeof expected);
    std::memcpy(&actualBits, &actual, sizeof actual);
    return expectedBits == actualBits;
}

// Writes a value in a form parseNumber reads back. Seventeen significant digits are enough to
// restore any finite double exactly, so 0.1 appears as 0.10000000000000001.
std::string formatValue(double value)
{
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
    if (value == 0.0 && std::signbit(value)) return "-0";
    // The longest result, with sign, point, 17 digits and an exponent such as e-308, has 24
    // characters and fits with its terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

} // namespace gatewaycases
