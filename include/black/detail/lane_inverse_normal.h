// Phi^-1 (inverse_norm_cdf, normaldistribution.h) as straight-line arithmetic on doubles for the
// lane forms of the inversion (lane_math.h explains why): the same central and tail pieces
// (normaldistribution/detail/inverse_pieces.h) in the same order, with lane_log in place of the
// C library's logarithm, so within the pieces' 1e-15 relative plus an ulp of ln p. The tail
// piece's coefficients are loaded by index (a gather on SIMD registers).
#pragma once

#include <cmath>
#include <cstdint>

#include "black/detail/lane_log.h"
#include "black/detail/lane_math.h"
#include "normaldistribution.h"
#include "normaldistribution/detail/inverse_pieces.h"

namespace cpp_core::detail {

// Phi^-1(p) for 0 < p < 1 given ln_p = ln p (which the lower tail needs; a caller that has it
// from elsewhere saves a logarithm); p <= 0, p >= 1 and NaN give NaN (or -+inf at 0 and 1
// exactly, as the tail piece's limit would), as inverse_norm_cdf.
template <Pieces P = Pieces::Select>
CPP_CORE_LANE_INLINE double lane_inverse_norm_cdf(double p, double ln_p) {
    const double u = p - 0.5;
    const bool central = std::fabs(u) < INVERSE_NORM_CDF_CENTRAL_HALF_WIDTH;
    if constexpr (P == Pieces::Branch) {
        if (central) return inverse_norm_cdf_central(u);
    }
    // Above the centre 1 - p is exact, and Phi^-1(p) = -Phi^-1(1 - p).
    const bool upper = u > 0;
    double ln_tail;
    if constexpr (P == Pieces::Branch) {
        ln_tail = upper ? lane_log(1 - p) : ln_p;
    } else {
        const double ln_complement = lane_log(1 - p);
        ln_tail = upper ? ln_complement : ln_p;
    }
    const double r = std::sqrt(-ln_tail);
    const double tail = inverse_norm_cdf_tail_piece(r, inverse_norm_cdf_tail_index(r));
    const double signed_tail = upper ? -tail : tail;
    if constexpr (P == Pieces::Branch) return signed_tail;
    return central ? inverse_norm_cdf_central(u) : signed_tail;
}

// ln(1/2 - INVERSE_NORM_CDF_CENTRAL_HALF_WIDTH): below it a probability is in the lower tail.
constexpr double INVERSE_NORM_CDF_LN_LOWER_TAIL_BREAK = -1.8410216450092634;

// Below this ln p, e^{ln p} is below 1/2 (ln 1/2 less a margin far above lane_exp's error).
constexpr double INVERSE_NORM_CDF_LN_SURELY_BELOW_HALF = -0.69314718056;

// Phi^-1(p) given only ln p (< 0): the lower tail from ln p directly where ln p is below
// INVERSE_NORM_CDF_LN_LOWER_TAIL_BREAK, lane_inverse_norm_cdf(e^{ln p}, ln p) above (the
// exponential is formed only there when branching). The split is by ln p, so both forms take the
// same piece for every ln p. With Pieces::Select, UpperHalf false leaves out the upper tail's
// logarithm of 1 - p: for a block whose ln p all lie below INVERSE_NORM_CDF_LN_SURELY_BELOW_HALF,
// the same bits at lower cost.
template <Pieces P = Pieces::Select, bool UpperHalf = true>
CPP_CORE_LANE_INLINE double lane_inverse_norm_cdf_from_log(double ln_p) {
    const bool lower_tail = ln_p < INVERSE_NORM_CDF_LN_LOWER_TAIL_BREAK;
    if constexpr (P == Pieces::Branch) {
        if (lower_tail) {
            const double r = std::sqrt(-ln_p);
            return inverse_norm_cdf_tail_piece(r, inverse_norm_cdf_tail_index(r));
        }
        return lane_inverse_norm_cdf<P>(lane_exp(ln_p), ln_p);
    }
    // lane_inverse_norm_cdf's pieces with one evaluation of the tail (a second one, selected
    // apart, would make the vectoriser load its coefficients under a mask, which it cannot
    // gather).
    const double p = lane_exp(ln_p);
    const double u = p - 0.5;
    const bool central = std::fabs(u) < INVERSE_NORM_CDF_CENTRAL_HALF_WIDTH;
    const double ln_complement = UpperHalf ? lane_log(1 - p) : ln_p;
    // Selections rather than combined conditions, which the vectoriser keeps in one mask width.
    const double r = std::sqrt(-(lower_tail ? ln_p : (u > 0 ? ln_complement : ln_p)));
    const double tail = inverse_norm_cdf_tail_piece(r, inverse_norm_cdf_tail_index(r));
    const double above = central ? inverse_norm_cdf_central(u) : (u > 0 ? -tail : tail);
    return lower_tail ? tail : above;
}

}  // namespace cpp_core::detail
