// Random series for the statistical entry points: mostly small numbers on a coarse grid (so
// that exact collinearity, constant stretches and singular windows come up often), with NaN,
// infinities, signed zeros, subnormals and huge values mixed in.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "rolling_ols.h"

namespace fuzz {

struct Series {
    std::vector<double> values;
    bool huge = false;  // some finite |value| > 1e30: sums may overflow, so may the results
    bool non_finite = false;
};

inline Series random_series(Input& in, long n) {
    Series s;
    s.values.reserve(static_cast<size_t>(n));
    const uint8_t wildness = in.byte();  // share of special values, per series
    for (long i = 0; i < n; ++i) {
        double v;
        if (in.byte() >= wildness / 4) {
            v = in.moderate(8);
        } else {
            v = in.any_double();
        }
        if (std::isfinite(v) && std::fabs(v) > 1e30) s.huge = true;
        if (!std::isfinite(v)) s.non_finite = true;
        s.values.push_back(v);
    }
    return s;
}

inline long random_stride(Input& in) {
    constexpr long strides[] = {1, 1, 2, -1, 3, -2};
    return strides[in.byte() % 6];
}

inline cpp_core::StridedSeries view_of(const StoredSeries& s) {
    return cpp_core::StridedSeries(s.first, s.n, s.stride * static_cast<long>(sizeof(double)));
}

inline std::string random_regression(Input& in) {
    static const char* const choices[] = {"c", "ct", "n", "", "C", "CT", "nc"};
    const uint8_t t = in.byte() % 9;
    if (t < 7) return choices[t];
    if (t == 7) return std::string("c\0", 2);
    return in.any_string(4);
}

}  // namespace fuzz
