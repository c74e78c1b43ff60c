// Pitch by counting: the frequency of a tone from its rising zero
// crossings, each placed between its two points by linear interpolation.
#pragma once
#include <cstddef>

// Over points from..to of a sequence of numbers (to is clipped to its
// size); 0 with fewer than two crossings.
template <typename Sequence>
double crossing_frequency(const Sequence &x, size_t from, size_t to, double rate) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = from + 1; i < to && i < x.size(); i++) {
        const double p = x[i - 1], q = x[i];
        if (p < 0 && q >= 0) {
            const double t = static_cast<double>(i - 1) + (-p) / (q - p);
            if (first < 0) first = t;
            last = t;
            crossings++;
        }
    }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0;
}
