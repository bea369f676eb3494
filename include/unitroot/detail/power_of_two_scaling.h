// Exact rescaling of a series by a power of two, for data whose squares would under- or
// overflow.
//
// The unit-root tests (ADF, KPSS) form squares of the data and sums of them, and their
// statistics are ratios that do not depend on the data's scale. Between SCALING_SAFE_MIN and
// SCALING_SAFE_END every square, and every product of two, is a normal double, so the tests use
// such data as they are. A series whose largest finite magnitude lies outside these bounds is
// worked on as a copy multiplied by 2^-e, e the binary exponent of that largest magnitude (so
// the copy's largest magnitude lies in [1/2, 1)): every multiplication by a power of two is
// exact while the result stays normal, so the test sees the same digits at a safe scale. A
// series whose nonzero magnitudes span more than that (some of them would fall below
// SCALING_SAFE_MIN in the copy) is used as it is: no single scale serves all of its values.
// (The rolling regression does not rescale: its check would cost a pass over every series on a
// path that is otherwise a few nanoseconds a row, and beyond the range it gives no estimate.)
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "detail/finite_value.h"
#include "unitroot/detail/polled_rows.h"
#include "stop_token.h"
#include "strided_series.h"

namespace cpp_core {
namespace detail {

// A series is used as it is when its largest finite magnitude has a binary exponent within
// +-200: at least 2^-200 and below 2^201 (about 6.2e-61 and 3.2e60). Their fourth powers are
// normal doubles.
constexpr int SCALING_SAFE_EXPONENT = 200;
constexpr double SCALING_SAFE_MIN = 0x1p-200;
constexpr double SCALING_SAFE_END = 0x1p201;

// Whether the largest finite magnitude of s lies in [SCALING_SAFE_MIN, SCALING_SAFE_END): one
// branch-free pass over the high 32-bit words of the values (sign, exponent and the top of the
// mantissa), which compare as integers like the magnitudes do. The low words are masked to 0,
// which fails every test. This pass runs over every series, in range or not, so it is kept to
// a few integer operations per value.
// Values between two looks at the stop token in the passes below (about a millisecond).
constexpr std::ptrdiff_t SCALING_VALUES_PER_POLL = std::ptrdiff_t{1} << 20;

// Throws std::bad_alloc at once when `count` doubles of working memory cannot be had: a test on a
// series of billions of values (a stride-0 view costs nothing) refuses it before passing over it
// for seconds, rather than after. (The probe is never touched, so it costs no memory.)
inline void require_working_memory(std::ptrdiff_t count) {
    std::vector<double> probe;
    probe.reserve(static_cast<std::size_t>(count));
}

inline bool largest_magnitude_in_safe_range(const StridedSeries& s, const StopToken& stop = {}) {
    typedef double Doubles __attribute__((vector_size(16)));
    typedef int Words __attribute__((vector_size(16)));
    constexpr int BIAS = 1023, MANTISSA_HIGH_BITS = 20;
    constexpr int low_word = (BIAS - SCALING_SAFE_EXPONENT) << MANTISSA_HIGH_BITS;
    constexpr int end_word = (BIAS + SCALING_SAFE_EXPONENT + 1) << MANTISSA_HIGH_BITS;
    constexpr int infinite_word = 0x7ff00000;
    const Words magnitude = {0, 0x7fffffff, 0, 0x7fffffff};  // little-endian: high words odd
    const Words low = {low_word, low_word, low_word, low_word};
    const Words end = {end_word, end_word, end_word, end_word};
    const Words infinite = {infinite_word, infinite_word, infinite_word, infinite_word};
    Words beyond = {0, 0, 0, 0}, within = {0, 0, 0, 0};
    auto take = [&](Doubles v) {
        const Words h = (Words)v & magnitude;
        const Words finite = h < infinite;
        beyond |= (h >= end) & finite;
        within |= (h >= low) & finite;
    };
    std::ptrdiff_t i = 0;
    while (i + 1 < s.size) {
        if (i > 0 && stop.stop_requested()) return true;  // the caller sees the token too
        const std::ptrdiff_t pairs_end = std::min(s.size - 1, i + SCALING_VALUES_PER_POLL);
        for (; i < pairs_end; i += 2) take(Doubles{s[i], s[i + 1]});
    }
    if (i < s.size) take(Doubles{s[i], s[i]});
    return !(beyond[1] | beyond[3]) && (within[1] | within[3]);
}

// The e of the copy s * 2^-e to work on, or 0 to use s as it is: s's largest finite magnitude
// within [SCALING_SAFE_MIN, SCALING_SAFE_END), no finite nonzero value at all, or nonzero
// magnitudes spanning more than 2^200 (some would fall below SCALING_SAFE_MIN in the copy).
// Non-finite values are ignored.
// Polls stop while it passes over s; when it asks to stop the answer is 0.
inline int rescaling_exponent(const StridedSeries& s, const StopToken& stop = {}) {
    if (largest_magnitude_in_safe_range(s, stop) || stop.stop_requested()) return 0;
    double largest = 0.0, smallest = LARGEST_FINITE;
    for (std::ptrdiff_t i = 0; i < s.size; ++i) {
        if (i % SCALING_VALUES_PER_POLL == 0 && i > 0 && stop.stop_requested()) return 0;
        const double a = std::fabs(s[i]);
        if (a <= LARGEST_FINITE) {
            largest = a > largest ? a : largest;
            if (a > 0.0) smallest = a < smallest ? a : smallest;
        }
    }
    if (largest == 0.0 || (largest >= SCALING_SAFE_MIN && largest < SCALING_SAFE_END)) return 0;
    int e = 0;
    std::frexp(largest, &e);
    if (std::ldexp(smallest, -e) < SCALING_SAFE_MIN) return 0;
    return e;
}

// s[i] * 2^-e for every i (exact: every value of the copy stays normal). Polls stop as it goes;
// when it asks to stop the answer is null (no copy).
inline RowBuffer scaled_copy(const StridedSeries& s, int e, const StopToken& stop = {}) {
    RowBuffer out = uninitialised_rows(s.size);
    for (std::ptrdiff_t i = 0; i < s.size; ++i) {
        if (stop_at_row(i, stop)) return nullptr;
        out[static_cast<std::size_t>(i)] = std::ldexp(s[i], -e);
    }
    return out;
}

}  // namespace detail
}  // namespace cpp_core
