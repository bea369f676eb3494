// Decoding of libFuzzer's byte strings into the arguments of the numerical entry points, and
// the check macro shared by the fuzz targets.
//
// Doubles are drawn from three families chosen by a tag byte, so that mutations reach every
// region that matters: raw bit patterns (every double, NaN payloads, subnormals and infinities
// included), a table of special and boundary values of the code (breakpoints, limits, signed
// zeros), and moderate numbers with a small exponent, where the formulas do their real work.
// Integers are likewise raw 32-bit patterns, the extremes of the range, or small values.
#pragma once

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "black/detail/thresholds.h"
#include "erf_cody.h"
#include "normaldistribution.h"
#include "numeric_constants.h"
#include "rationalcubic.h"

#define FUZZ_CHECK(cond, ...)                                                   \
    do {                                                                        \
        if (!(cond)) {                                                          \
            std::fprintf(stderr, "invariant violated at %s:%d: %s\n  ", __FILE__, \
                         __LINE__, #cond);                                      \
            std::fprintf(stderr, __VA_ARGS__);                                  \
            std::fprintf(stderr, "\n");                                         \
            std::abort();                                                       \
        }                                                                       \
    } while (0)

namespace fuzz {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Values where the code switches formulas or where arithmetic degenerates, by name where the
// numerics name them. The order is part of the input encoding: append, do not reorder.
constexpr double SPECIAL[] = {
    0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 2.0, -2.0, Inf, -Inf, NaN, -NaN,
    DBL_MAX, -DBL_MAX, DBL_MIN, -DBL_MIN, 4.9406564584124654e-324, -4.9406564584124654e-324,
    DBL_EPSILON, 1e-300, 1e300, 1e-7, -1e-7, 1e-4, 1e-9, 1e-12,
    cpp_core::CODY_FIRST_BREAKPOINT, -cpp_core::CODY_FIRST_BREAKPOINT,
    cpp_core::CODY_SECOND_BREAKPOINT, -cpp_core::CODY_SECOND_BREAKPOINT,
    cpp_core::ERFC_CUT_OFF, -cpp_core::ERFC_CUT_OFF, cpp_core::ERFCX_OVERFLOW_BOUND, -26.63,
    cpp_core::NORM_CDF_SERIES_THRESHOLD, cpp_core::NORM_CDF_SERIES_CUT_OFF,
    cpp_core::INVERSE_NORM_CDF_CENTRAL_HALF_WIDTH, 0.5 + cpp_core::INVERSE_NORM_CDF_CENTRAL_HALF_WIDTH,
    0.5 - cpp_core::INVERSE_NORM_CDF_CENTRAL_HALF_WIDTH, cpp_core::ERFINV_CENTRAL_RANGE,
    -10.0, -67108864.0,
    0.3413447460685429, 0.8413447460685429, 0.15865525393145707, 0.6826894921370859,
    cpp_core::SMALL_T_LIMIT, cpp_core::detail::SMALL_T_S_LIMIT,
    cpp_core::detail::ASYMPTOTIC_H_PLUS_T_LIMIT, cpp_core::ASYMPTOTIC_H_LIMIT,
    cpp_core::detail::LOWEST_BRANCH_QUARTIC_LIMIT, cpp_core::detail::HIGHEST_BRANCH_QUARTIC_LIMIT,
    -190.0, -580.0, -700.0, 0.3333333333333333, cpp_core::detail::LOW_BRANCH_POINT_BREAK_1, cpp_core::detail::LOW_BRANCH_POINT_BREAK_2,
    cpp_core::detail::LOW_BRANCH_POINT_BREAK_3, cpp_core::detail::HIGH_BRANCH_POINT_BREAK_1,
    cpp_core::detail::HIGH_BRANCH_POINT_BREAK_2, cpp_core::detail::HIGH_BRANCH_POINT_BREAK_3,
    cpp_core::detail::CENTRAL_APPROXIMATION_W_HIGH, cpp_core::detail::CENTRAL_APPROXIMATION_W_LOW,
    0.9999, -0.9999, 100.0, 200.0,
    cpp_core::DBL_MAX_ROOT2, cpp_core::DBL_MIN_ROOT2, cpp_core::RATIONAL_CUBIC_LINEAR_LIMIT,
    cpp_core::RATIONAL_CUBIC_PARAMETER_FLOOR, 2147483647.0, -2147483648.0, 3.0, 1e9,
};

class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

    bool empty() const { return p_ == end_; }
    size_t remaining() const { return static_cast<size_t>(end_ - p_); }

    uint8_t byte() { return p_ == end_ ? 0 : *p_++; }

    uint64_t bits(int nbytes) {
        uint64_t v = 0;
        for (int i = 0; i < nbytes; ++i) v = (v << 8) | byte();
        return v;
    }

    bool flag() { return byte() & 1; }

    // An integer in [lo, hi] (hi - lo < 2^16).
    long range(long lo, long hi) {
        const auto span = static_cast<unsigned long>(hi - lo) + 1;
        return lo + static_cast<long>(bits(2) % span);
    }

    double any_double() {
        const uint8_t tag = byte();
        switch (tag % 4) {
            case 0: {  // every bit pattern
                const uint64_t b = bits(8);
                double d;
                std::memcpy(&d, &b, sizeof d);
                return d;
            }
            case 1:
                return SPECIAL[byte() % (sizeof SPECIAL / sizeof SPECIAL[0])];
            case 2: {  // a special value one or a few units in the last place away
                const double s = SPECIAL[byte() % (sizeof SPECIAL / sizeof SPECIAL[0])];
                const int steps = static_cast<int8_t>(byte()) % 4;
                double d = s;
                for (int i = 0; i < (steps < 0 ? -steps : steps); ++i)
                    d = std::nextafter(d, steps < 0 ? -Inf : Inf);
                return d;
            }
            default:
                return moderate(tag >> 2);
        }
    }

    // A number of moderate size: a 16-bit signed mantissa scaled by 2^e, |e| bounded by spread.
    double moderate(int spread = 24) {
        const auto m = static_cast<int16_t>(bits(2));
        const int e = static_cast<int>(static_cast<int8_t>(byte())) % (spread + 1);
        return std::ldexp(m / 32768.0, e);
    }

    // A double in [lo, hi] with 32 bits of resolution.
    double uniform(double lo, double hi) {
        const double u = static_cast<double>(bits(4)) / 4294967295.0;
        return lo + (hi - lo) * u;
    }

    // A double spread logarithmically over [lo, hi], lo > 0.
    double log_uniform(double lo, double hi) {
        return std::exp(uniform(std::log(lo), std::log(hi)));
    }

    int any_int32() {
        const uint8_t tag = byte();
        switch (tag % 4) {
            case 0:
                return static_cast<int32_t>(static_cast<uint32_t>(bits(4)));
            case 1: {
                constexpr int ends[] = {INT_MIN, INT_MIN + 1, INT_MIN + 2, INT_MAX, INT_MAX - 1,
                                        INT_MAX - 2, 0, -1, 1, 2, 3, 4, 5};
                return ends[byte() % (sizeof ends / sizeof ends[0])];
            }
            default:
                return static_cast<int>(static_cast<int8_t>(byte())) % 24;
        }
    }

    std::string any_string(size_t max_len = 24) {
        const size_t n = byte() % (max_len + 1);
        std::string s;
        for (size_t i = 0; i < n && !empty(); ++i) s.push_back(static_cast<char>(byte()));
        return s;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// A series of n doubles stored `stride` elements apart (stride may be negative) in a buffer
// of exactly the size needed, so that AddressSanitizer sees any read outside the series.
struct StoredSeries {
    std::vector<double> buffer;
    const double* first = nullptr;  // element 0
    long stride = 1;
    long n = 0;

    StoredSeries(const std::vector<double>& values, long stride_elems) : stride(stride_elems) {
        n = static_cast<long>(values.size());
        const long a = stride < 0 ? -stride : stride;
        buffer.assign(n == 0 ? 0 : static_cast<size_t>((n - 1) * a + 1), -12345.0);
        double* base = buffer.data();
        double* start = (stride < 0 && n > 0) ? base + (n - 1) * a : base;
        for (long i = 0; i < n; ++i) start[i * stride] = values[static_cast<size_t>(i)];
        first = start;
    }
};

// Bit-for-bit equality, NaN equal to any NaN.
inline bool same(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace fuzz
