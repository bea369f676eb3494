// Exponential and Cody's complementary error functions written as straight-line arithmetic on
// doubles (selections instead of branches, integer work on the bit patterns), so that a loop
// over them runs on SIMD registers, and every lane, whatever the register width (SSE2, AVX2,
// AVX-512) or a plain scalar call, performs the same IEEE operations in the same order: the
// results are the same bits everywhere. The build keeps contraction into fused multiply-adds
// off, which this relies on.
//
// lane_exp is within about half an ulp of e^x (below), gradual underflow and overflow included;
// the error functions are Cody's (erf_cody.h), with lane_exp in place of the C library's exp.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "erf_cody.h"
#include "erf_cody/detail/rational_approximations.h"
#include "numeric_constants.h"

#if defined(__GNUC__) || defined(__clang__)
#define CPP_CORE_LANE_INLINE inline __attribute__((always_inline))
#else
#define CPP_CORE_LANE_INLINE inline
#endif

namespace cpp_core::detail {

// How a lane function evaluates a piecewise formula. Select forms every piece and keeps the one
// that applies: straight-line code, which a loop over a block of quotes runs on SIMD registers.
// Branch forms only the piece that applies, for a call on one quote, where the other pieces
// would be wasted work. The piece kept is the same sequence of IEEE operations either way, so
// both give the same bits.
enum class Pieces { Select, Branch };

// Beyond these, e^x overflows to +inf or rounds to +0 (within them the exponent arithmetic stays
// in range; a NaN fails both tests and stays NaN).
constexpr double LANE_EXP_UPPER_CLAMP = 710.0;
constexpr double LANE_EXP_LOWER_CLAMP = -746.0;

CPP_CORE_LANE_INLINE std::uint64_t lane_bits(double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

CPP_CORE_LANE_INLINE double lane_double(std::uint64_t u) {
    double v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// 2^(j/32) for j = 0 ... 31 as a sum hi + lo of two doubles (hi correctly rounded, lo the
// rounded rest; mpmath at 300 bits).
inline constexpr double EXP2_THIRTY_SECONDS_HI[32] = {
    1.0, 1.0218971486541166, 1.0442737824274138, 1.0671404006768237, 1.0905077326652577,
    1.1143867425958924, 1.1387886347566916, 1.1637248587775775, 1.189207115002721,
    1.215247359980469, 1.241857812073484, 1.2690509571917332, 1.2968395546510096,
    1.3252366431597413, 1.3542555469368927, 1.383909881963832, 1.4142135623730951,
    1.4451808069770467, 1.4768261459394993, 1.5091644275934228, 1.5422108254079407,
    1.5759808451078865, 1.6104903319492543, 1.645755478153965, 1.681792830507429,
    1.718619298122478, 1.7562521603732995, 1.7947090750031072, 1.8340080864093424,
    1.8741676341103, 1.9152065613971474, 1.9571441241754002};
inline constexpr double EXP2_THIRTY_SECONDS_LO[32] = {
    0.0, 5.109225028973444e-17, 8.551889705537965e-17, -7.899853966841582e-17,
    -3.046782079812471e-17, 1.0410278456845571e-16, 8.912812676025408e-17,
    3.8292048369240935e-17, 3.982015231465646e-17, -7.712630692681488e-17,
    4.658027591836937e-17, 2.667932131342186e-18, 2.5382502794888315e-17,
    -2.8587312100388614e-17, 7.70094837980299e-17, -6.770511658794786e-17,
    -9.667293313452913e-17, -3.0237581349939873e-17, -3.483994556892796e-17,
    -1.016455327754295e-16, 7.949834809697621e-17, -1.0136916471278304e-17,
    2.4707192569797888e-17, -1.0125679913674773e-16, 8.199010020581497e-17,
    -1.851380418263111e-17, 2.960140695448873e-17, 1.8227458427912087e-17,
    3.283107224245627e-17, -6.122763413004143e-17, -1.0619946056195963e-16,
    8.960767791036668e-17};

// e^x = 2^k 2^(j/32) e^r with m = 32 k + j = round(32 x / ln 2) and r = x - m ln(2)/32 (Cody
// and Waite's reduction by a two-part ln(2)/32, so |r| <= ln(2)/64 + 1e-16), e^r - 1 by its
// Taylor polynomial of degree 6 (remainder below 4e-18 relative) and 2^(j/32) from the table in
// two parts, added last: within about 0.52 ulp.
CPP_CORE_LANE_INLINE double lane_exp(double x) {
    constexpr double THIRTY_TWO_OVER_LN2 = 46.16624130844683;
    constexpr double ROUNDING_SHIFT = 6755399441055744.0;  // 1.5 * 2^52: adding it rounds to an integer
    constexpr double LN2_32_HI = 0.021660849392446835;     // 36 significant bits: m LN2_32_HI is exact
    constexpr double LN2_32_LO = 5.145609244655338e-14;    // ln(2)/32 - LN2_32_HI
    const double shifted = x * THIRTY_TWO_OVER_LN2 + ROUNDING_SHIFT;
    const double m = shifted - ROUNDING_SHIFT;  // |m| <= 34464
    const double r = (x - m * LN2_32_HI) - m * LN2_32_LO;
    const double em1 =
        r + (r * r) * (0.5 + r * (0.16666666666666666 + r * (0.041666666666666664 +
                                  r * (0.008333333333333333 + r * 0.001388888888888889))));
    // m read off the low bits of `shifted` (which hold m + 2^51), offset to stay unsigned.
    const std::uint64_t m_offset = lane_bits(shifted) - lane_bits(ROUNDING_SHIFT) + 65536;
    const std::uint64_t j = m_offset & 31;
    const double hi = EXP2_THIRTY_SECONDS_HI[j];
    const double e = hi + (hi * em1 + EXP2_THIRTY_SECONDS_LO[j]);
    // 2^k as 2^k1 2^k2, k1 = floor(k/2): both are normal numbers, so the first product is exact
    // and the second rounds once (into the subnormals if it must).
    const std::uint64_t k_offset = m_offset >> 5;          // k + 2048
    const std::uint64_t k1_offset = k_offset >> 1;         // floor(k/2) + 1024
    const std::uint64_t k2_offset = k_offset - k1_offset;  // k - floor(k/2) + 1024
    const double scale1 = lane_double((k1_offset - 1) << 52);  // 2^k1: biased exponent k1 + 1023
    const double scale2 = lane_double((k2_offset - 1) << 52);
    const double value = (e * scale1) * scale2;
    // Beyond the clamps the bits above are meaningless; selecting the limit afterwards (rather
    // than clamping x first) keeps every load unconditional, which the vectoriser needs.
    return x > LANE_EXP_UPPER_CLAMP ? HUGE_VAL : (x < LANE_EXP_LOWER_CLAMP ? 0.0 : value);
}

// erfc(x) for any x, as erfc_cody. With Pieces::Select, Far false leaves out Cody's third
// rational (|x| beyond CODY_SECOND_BREAKPOINT): for a block whose arguments all lie within it or
// beyond ERFC_CUT_OFF, the same bits at lower cost.
template <Pieces P = Pieces::Select, bool Far = true>
CPP_CORE_LANE_INLINE double lane_erfc(double x) {
    const double y = x < 0 ? -x : x;
    if constexpr (P == Pieces::Branch) {
        if (y <= CODY_FIRST_BREAKPOINT) return 1.0 - cody::r1(x * x) * x;
        if (y >= ERFC_CUT_OFF) return x < 0 ? 2.0 : 0.0;
    }
    const double small = 1.0 - cody::r1(x * x) * x;
    // exp(-y^2) = exp(-yh^2) exp(-(y - yh)(y + yh)), yh = trunc(16 y)/16, the first factor from
    // the table. y beyond the table (or NaN) is replaced by 0 for the index, by masking its bits
    // (a selection would make the load conditional for the vectoriser); the selections below
    // discard that lane.
    const std::uint64_t in_table = 0 - static_cast<std::uint64_t>(y < ERFC_CUT_OFF);
    const double yc = lane_double(lane_bits(y) & in_table);
    const int k = static_cast<int>(16.0 * yc);
    const double yh = k * 0.0625;
    const std::uint64_t index = static_cast<std::uint32_t>(k);  // 64-bit indices for the gather
    const double e = cody::EXP_MINUS_SQUARED_SIXTEENTHS[index] * lane_exp(-(y - yh) * (y + yh));
    if constexpr (P == Pieces::Branch) {
        const double r = e * (y <= CODY_SECOND_BREAKPOINT ? cody::r2(y) : cody::r3(y));
        return x < 0 ? 2.0 - r : r;  // NaN included
    }
    const double r2 = cody::r2(y);
    const double r3 = Far ? cody::r3(y) : r2;
    const double r = e * (y <= CODY_SECOND_BREAKPOINT ? r2 : r3);
    const double beyond = x < 0 ? 2.0 : 0.0;
    const double middle = x < 0 ? 2.0 - r : r;
    // A NaN fails both tests and takes `middle`, which is NaN.
    return y <= CODY_FIRST_BREAKPOINT ? small : (y >= ERFC_CUT_OFF ? beyond : middle);
}

// erfcx(x) for x >= CODY_FIRST_BREAKPOINT (or NaN), as erfcx_cody. With Pieces::Select, Far false
// leaves out the third rational (x beyond CODY_SECOND_BREAKPOINT) and AtBreakpoint false the
// first breakpoint itself: for a block whose arguments all lie strictly between the two, the
// same bits at lower cost.
template <Pieces P = Pieces::Select, bool Far = true, bool AtBreakpoint = true>
CPP_CORE_LANE_INLINE double lane_erfcx_from_first_breakpoint(double x) {
    if constexpr (P == Pieces::Branch) {
        if (x <= CODY_FIRST_BREAKPOINT) return (1.0 - x * cody::r1(x * x)) * lane_exp(x * x);
        return x <= CODY_SECOND_BREAKPOINT ? cody::r2(x) : cody::r3(x);
    }
    const double r2 = cody::r2(x);
    const double above = Far ? (x <= CODY_SECOND_BREAKPOINT ? r2 : cody::r3(x)) : r2;
    if constexpr (!AtBreakpoint) return above;
    const double at_breakpoint = (1.0 - x * cody::r1(x * x)) * lane_exp(x * x);
    return x <= CODY_FIRST_BREAKPOINT ? at_breakpoint : above;
}

}  // namespace cpp_core::detail
