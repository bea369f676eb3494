// Exact rescaling of a series by a power of two, for data whose products would under- or
// overflow.
//
// The time-series routines form squares of the data and, for the slopes of a rolling window,
// products of two squares; the tests that judge collinearity and rounding noise use the same
// fourth powers. Between SCALING_SAFE_MIN and SCALING_SAFE_MAX all of them are normal doubles,
// so the routines use such data as it is. A series whose largest finite magnitude lies outside
// these bounds is worked on as a copy multiplied by 2^-e, e the binary exponent of that largest
// magnitude (so the copy's largest magnitude lies in [1/2, 1)): every multiplication by a power
// of two is exact while the result stays normal, so the routine sees the same digits at a
// safe scale, and its outputs are brought back by exact powers of two. A series whose nonzero
// magnitudes span more than that (some of them would fall below SCALING_SAFE_MIN in the copy)
// is used as it is: no single scale serves all of its windows.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "rolling_ols.h"
#include "rolling_ols/detail/finite_value.h"

namespace cpp_core {
namespace detail {

// 2^-200 and 2^200 (about 6.2e-61 and 1.6e60): their fourth powers are normal doubles.
constexpr double SCALING_SAFE_MIN = 0x1p-200;
constexpr double SCALING_SAFE_MAX = 0x1p200;

// The e of the copy s * 2^-e to work on, or 0 to use s as it is: s's largest finite magnitude
// within [SCALING_SAFE_MIN, SCALING_SAFE_MAX], no finite nonzero value at all, or nonzero
// magnitudes spanning more than SCALING_SAFE_MAX. Non-finite values are ignored.
inline int rescaling_exponent(const StridedSeries& s) {
    double largest = 0.0, smallest = LARGEST_FINITE;
    for (std::ptrdiff_t i = 0; i < s.size; ++i) {
        const double a = std::fabs(s[i]);
        if (a <= LARGEST_FINITE) {
            largest = a > largest ? a : largest;
            if (a > 0.0) smallest = a < smallest ? a : smallest;
        }
    }
    if (largest == 0.0 || (largest >= SCALING_SAFE_MIN && largest <= SCALING_SAFE_MAX)) return 0;
    int e = 0;
    std::frexp(largest, &e);
    if (std::ldexp(smallest, -e) < SCALING_SAFE_MIN) return 0;
    return e;
}

// s[i] * 2^-e for every i (exact: every value of the copy stays normal).
inline std::vector<double> scaled_copy(const StridedSeries& s, int e) {
    std::vector<double> out(static_cast<std::size_t>(s.size));
    for (std::ptrdiff_t i = 0; i < s.size; ++i)
        out[static_cast<std::size_t>(i)] = std::ldexp(s[i], -e);
    return out;
}

}  // namespace detail
}  // namespace cpp_core
