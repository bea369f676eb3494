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

}  // namespace cpp_core::detail
