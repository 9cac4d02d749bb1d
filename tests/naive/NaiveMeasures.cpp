/*
 * Estimates weighted information measures in bits from sample counts. Each measure groups the
 * samples into the cells of a joint distribution, takes a cell's probability from its count and
 * scales its logarithm by the cell's mean weight. Cells come from ordered maps, so terms are added
 * in a fixed order, which fixes the rounding too. Conditioning on several variables goes through
 * merge, which folds two label vectors into one.
 */
#include "NaiveMeasures.h"

#include <cmath>
#include <map>
#include <utility>

namespace naive {

namespace {

const double lnTwo = 0.6931471805599453;

// The samples sharing one pair of labels: sum / count is their mean weight, and count is at least
// 1 once joint has made the cell.
struct Cell {
    int64_t count = 0;
    double sum = 0.0;
};

/* The cells of (a, b), keyed (b, a) so that they come in the reference's order. */
std::map<std::pair<int64_t, int64_t>, Cell> joint(const Labels &a, const Labels &b,
                                                  const std::vector<double> &w)
{
    std::map<std::pair<int64_t, int64_t>, Cell> cells;
    for (size_t i = 0; i < a.size(); ++i) {
        Cell &cell = cells[{b[i], a[i]}];
        cell.count++;
        cell.sum = cell.sum + w[i];
    }
    return cells;
}

std::map<int64_t, int64_t> counts(const Labels &a)
{
    std::map<int64_t, int64_t> result;
    for (int64_t value : a) {
        result[value]++;
    }
    return result;
}

} // namespace

Labels floors(const std::vector<double> &samples)
{
    Labels result;
    for (double value : samples) {
        // Floor comes before the cast because the cast alone truncates towards zero: -0.5 must
        // become -1, not 0.
        result.push_back((int64_t)std::floor(value));
    }
    return result;
}

Labels labelsOf(const uint32_t *states, int32_t numSamples)
{
    return Labels(states, states + numSamples);
}

Labels merge(const Labels &a, const Labels &b)
{
    std::map<std::pair<int64_t, int64_t>, int64_t> labels;
    Labels merged;
    for (size_t i = 0; i < a.size(); ++i) {
        // The candidate label is computed before the insertion, and emplace keeps the old label
        // when the pair is known. With a = {5, 5, 9, 5} and b = {2, 3, 2, 2} the result is {1, 2,
        // 3, 1}.
        auto found = labels.emplace(std::make_pair(a[i], b[i]), (int64_t)labels.size() + 1);
        merged.push_back(found.first->second);
    }
    return merged;
}

double jointEntropy(const Labels &x, const Labels &y, const std::vector<double> &w)
{
    const double n = (double)x.size();
    double sum = 0.0;
    for (const auto &entry : joint(x, y, w)) {
        double p = (double)entry.second.count / n;
        // With x = {0, 0, 1, 1}, constant y and w = {1, 3, 2, 2}, both cells have p = 0.5 and mean
        // weight 2, giving 2 bits in total.
        sum -= std::log(p) * (p * (entry.second.sum / (double)entry.second.count));
    }
    return sum / lnTwo;
}

double entropy(const Labels &x, const std::vector<double> &w)
{
    // A constant second variable adds no cells, so the joint entropy is that of x alone.
    return jointEntropy(x, Labels(x.size(), 0), w);
}

double conditionalEntropy(const Labels &x, const Labels &y, const std::vector<double> &w)
{
    const double n = (double)x.size();
    std::map<int64_t, int64_t> second = counts(y);
    double sum = 0.0;
    for (const auto &entry : joint(x, y, w)) {
        double p = (double)entry.second.count / n;
        // The key's first half is the label of y; counts has seen each of them, so the lookup
        // finds an existing entry.
        double q = (double)second[entry.first.first] / n;
        double t = p * (entry.second.sum / (double)entry.second.count);
        sum -= std::log(p / q) * t;
    }
    return sum / lnTwo;
}

double mutualInformation(const Labels &x, const Labels &y, const std::vector<double> &w)
{
    const double n = (double)x.size();
    std::map<int64_t, int64_t> first = counts(x);
    std::map<int64_t, int64_t> second = counts(y);
    double sum = 0.0;
    for (const auto &entry : joint(x, y, w)) {
        double p = (double)entry.second.count / n;
        double px = (double)first[entry.first.second] / n;
        double py = (double)second[entry.first.first] / n;
        double t = p * (entry.second.sum / (double)entry.second.count);
        // Dividing by px and then py, rather than by their product, is part of the exact rounding.
        sum += std::log((p / px) / py) * t;
    }
    return sum / lnTwo;
}

double conditionalMutualInformation(const Labels &x, const Labels &y, const Labels &z,
                                    const std::vector<double> &w)
{
    return conditionalEntropy(x, z, w) - conditionalEntropy(x, merge(y, z), w);
}

} // namespace naive
