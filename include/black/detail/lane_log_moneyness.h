// ln(F/K) for the implied volatility, as straight-line arithmetic on doubles (lane_math.h
// explains why): the batch form reduces a whole block of quotes on SIMD registers, and the
// scalar ImpliedBlackVolatility calls the same function, so both see the same bits of x.
//
// Near the money (K/2 <= F <= 2K) the quotient F/K would carry an absolute rounding error of
// about 1e-16, which is all of a tiny ln(F/K); there x = ln(1 + d) with d = (F - K)/K (F - K is
// exact there), and ln(1 + d) = ln(u) + (d - (u - 1))/u with u = fl(1 + d): d - (u - 1) is the
// rounding error of 1 + d, exactly (|d| <= 1), and its first-order effect on the logarithm is
// added back. With lane_log within one ulp that is within 2 ulp of ln(F/K) (glibc's log1p of the
// rounded d is within 1.5), and where
// F/K is exact (u = F/K) it is lane_log(F/K) itself. Elsewhere x = ln(F/K) directly, as long as
// the quotient is a normal number (log_moneyness_in_range).
#pragma once

#include "black/detail/lane_log.h"
#include "black/detail/lane_math.h"
#include "numeric_constants.h"

namespace cpp_core::detail {

// Whether lane_log_moneyness applies: F/K neither underflows nor overflows (nor is NaN).
CPP_CORE_LANE_INLINE bool log_moneyness_in_range(double F, double K) {
    const double q = F / K;
    return (q >= DBL_MIN_) & (q <= DBL_MAX_);
}

// ln(F/K) where log_moneyness_in_range(F, K); a NaN elsewhere is possible.
CPP_CORE_LANE_INLINE double lane_log_moneyness(double F, double K) {
    const double q = F / K;
    const bool near_the_money = (0.5 * K <= F) & (F <= 2 * K);
    const double d = (F - K) / K;
    const double u = 1 + d;
    const double correction = (d - (u - 1)) / u;
    return lane_log(near_the_money ? u : q) + (near_the_money ? correction : 0.0);
}

}  // namespace cpp_core::detail
