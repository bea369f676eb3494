// The natural logarithm as straight-line arithmetic on doubles (lane_math.h explains why): the
// same bits on every SIMD register width and in a plain scalar call.
//
// v = 2^k m with m in [sqrt(1/2), sqrt(2)), read off the bit pattern (subnormal v scaled by
// 2^54 first); with f = m - 1 (exact) and s = f/(2 + f), ln m = ln(1 + f) = 2 atanh(s), and
// |s| <= 3 - 2 sqrt 2 < 0.1716. 2 atanh(s) = 2s + s R(s^2), R(z) = sum 2 z^j/(2j + 1), taken
// through z^10 (the first term left out is below 2.1e-19 of ln m). As in Tang's and Sun's
// logarithms, 2s = f - s f is folded in as f - (f^2/2 - s (f^2/2 + R)), so the large part f
// is added last, and k ln 2 is added in two parts (k LN2_HI exact). Within one ulp (the tests
// check it against mpmath); ln 0 = -inf, ln(+inf) = +inf, negative or NaN v gives NaN.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "black/detail/lane_math.h"
#include "numeric_constants.h"

namespace cpp_core::detail {

CPP_CORE_LANE_INLINE double lane_log(double v) {
    constexpr double LN2_HI = 0.6931471805598903;     // ln 2 to 42 bits: k LN2_HI is exact for |k| < 2^11
    constexpr double LN2_LO = 5.497923018708371e-14;  // ln 2 - LN2_HI
    constexpr double TWO_TO_54 = 18014398509481984.0;  // lifts a subnormal v into the normal range
    constexpr std::uint64_t SQRT_HALF_BITS = 0x3fe6a09e667f3bcdULL;  // sqrt(1/2)
    constexpr std::uint64_t ONE_BITS = 0x3ff0000000000000ULL;
    constexpr std::uint64_t MANTISSA_MASK = 0x000fffffffffffffULL;
    constexpr double TWO_TO_52 = 4503599627370496.0;
    const bool subnormal = v < DBL_MIN_;
    const double scaled = subnormal ? v * TWO_TO_54 : v;
    // Adding 1 - sqrt(1/2) to the bit pattern carries into the exponent exactly when the
    // mantissa reaches sqrt(2); the biased exponent of the sum is then k + 1023.
    const std::uint64_t shifted = lane_bits(scaled) + (ONE_BITS - SQRT_HALF_BITS);
    const double m = lane_double((shifted & MANTISSA_MASK) + SQRT_HALF_BITS);
    // k as a double: the biased exponent placed in the low bits of 2^52 (integer to double
    // conversions of 64-bit lanes are not in SSE2 or AVX2).
    const double biased = lane_double(lane_bits(TWO_TO_52) | (shifted >> 52)) - TWO_TO_52;
    const double k = (biased - 1023) - (subnormal ? 54.0 : 0.0);
    const double f = m - 1;
    const double s = f / (2 + f);
    const double z = s * s;
    // R(z) = z (c1 + c2 z + ... + c10 z^9), c_j = 2/(2j + 1), by Estrin's scheme: the products
    // of pairs and powers of z run side by side, a shorter chain of dependent operations than
    // Horner's for a scalar call.
    const double z2 = z * z;
    const double z4 = z2 * z2;
    const double z8 = z4 * z4;
    const double p12 = 0.6666666666666666 + 0.4 * z;
    const double p34 = 0.2857142857142857 + 0.2222222222222222 * z;
    const double p56 = 0.18181818181818182 + 0.15384615384615385 * z;
    const double p78 = 0.13333333333333333 + 0.11764705882352941 * z;
    const double p910 = 0.10526315789473684 + 0.09523809523809523 * z;
    const double p1to4 = p12 + p34 * z2;
    const double p5to8 = p56 + p78 * z2;
    const double R = z * ((p1to4 + p5to8 * z4) + p910 * z8);
    const double hfsq = 0.5 * f * f;
    const double value = k * LN2_HI - ((hfsq - (s * (hfsq + R) + k * LN2_LO)) - f);
    return v > 0 ? (v <= DBL_MAX_ ? value : v) : (v == 0 ? -HUGE_VAL : std::numeric_limits<double>::quiet_NaN());
}

}  // namespace cpp_core::detail
