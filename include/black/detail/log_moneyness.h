// The log-moneyness of a quote, shared by the Black API and the batch inversion.
#pragma once

#include <cmath>

#include "numeric_constants.h"

namespace cpp_core::detail {

// x = ln(F/K) without the rounding of the quotient. Rounding F/K costs up to eps/2 in x, which
// is eps/(2|x|) relative and dominates the implied volatility near the money (where s is small
// enough, the error in s grows like eps/s). When F and K are within a factor of two F - K is
// exact (Sterbenz), so log1p((F - K)/K) keeps x to a few ulp; elsewhere |x| > ln 2 and the
// plain logarithm is as good. Where the quotient is exact the plain logarithm is kept, so
// those results stay as they were to the bit. NaN, zero, infinite and negative arguments fall
// through to std::log(F/K) as before.
inline double log_moneyness(double F, double K) {
    const double q = F / K;
    if (0.5 * K <= F && F <= 2 * K) return std::fma(q, K, -F) == 0 ? std::log(q) : std::log1p((F - K) / K);
    // A quotient that underflows or overflows (F/K beyond 1e+-308) takes the difference of the
    // logarithms.
    if (!(q >= DBL_MIN_ && q <= DBL_MAX_) && F > 0 && K > 0 && F <= DBL_MAX_ && K <= DBL_MAX_)
        return std::log(F) - std::log(K);
    return std::log(q);
}

}  // namespace cpp_core::detail
