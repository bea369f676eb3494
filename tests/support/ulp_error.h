// Error measures against a reference stored as an unevaluated double-double hi + lo.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace special_function_reference {

// The spacing of the doubles in the binade of the exact value hi + lo (2^-1074 for
// subnormals). When hi is a power of two and the exact value lies just below it, the
// binade is the one below hi.
inline double ulp_of_exact(double hi, double lo) {
    if (hi == 0) return std::ldexp(1.0, -1074);
    int e = 0;
    const double mantissa = std::frexp(std::fabs(hi), &e);  // |hi| = mantissa * 2^e, mantissa in [0.5, 1)
    int binade = e - 1;
    if (mantissa == 0.5 && (lo < 0) != (hi < 0) && lo != 0) binade -= 1;
    return std::ldexp(1.0, std::max(binade, -1022) - 52);
}

// Error of c in units of the last place of the exact value (signed).
inline double ulp_error(double c, double hi, double lo) { return ((c - hi) - lo) / ulp_of_exact(hi, lo); }

// |c - exact| / |exact|; the absolute error where the exact value is 0.
inline double relative_error(double c, double hi, double lo) {
    const double difference = std::fabs((c - hi) - lo);
    return hi == 0 ? difference : difference / std::fabs(hi);
}

// The largest |error| seen over a sweep and where it occurred.
struct WorstCase {
    double error = 0;
    double x = 0;
    void update(double candidate, double at) {
        if (std::isnan(error)) return;  // a NaN error is the worst and stays
        if (!(std::fabs(candidate) <= error)) {
            error = std::fabs(candidate);
            x = at;
        }
    }
    void report(const char* what, const char* unit) const {
        std::printf("[ measured ] %s: worst %.3g %s at x = %.17g\n", what, error, unit, x);
    }
};

}  // namespace special_function_reference
