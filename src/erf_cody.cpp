// W. J. Cody, "Rational Chebyshev approximations for the error function",
// Mathematics of Computation 23 (1969), 631-637; coefficients as in the routine
// CALERF of the SPECFUN package (1990).
//
// Three ranges in y = |x|:
//   y <= 0.46875        erf(x) = x * R1(x^2)
//   0.46875 < y <= 4    erfc(y) = exp(-y^2) * R2(y)
//   4 < y               erfc(y) = exp(-y^2) * (1/sqrt(pi) - z N(z)/M(z)) / y,  z = 1/y^2
// exp(-y^2) is formed as exp(-yh^2) * exp(-(y - yh)(y + yh)) with yh = y truncated to a
// multiple of 1/16, so that yh^2 is exact and the rounding of y^2 (whose absolute error
// grows like y^2 * eps) does not enter the exponent.
//
// Differences to CALERF: no small-argument cut-off (x^2 may underflow to 0); erf is
// 1 - erfc rather than (0.5 - erfc) + 0.5; erfcx has no large-argument cut-offs for
// positive x and saturates at DBL_MAX below -26.6287357137514 (about
// -sqrt(ln(DBL_MAX / 2)), beyond which 2 exp(x^2) overflows).
#include "erf_cody.h"

#include <cmath>

#include "erf_cody/detail/rational_approximations.h"
#include "erf_cody/detail/scaled_erfc.h"
#include "numeric_constants.h"

namespace cpp_core {
namespace {

using detail::cody::EXP_MINUS_SQUARED_SIXTEENTHS;
using detail::cody::r1;
using detail::cody::scaled_erfc_above_first_breakpoint;

// exp(-y^2) split as exp(-yh^2) * exp(-(y - yh)(y + yh)), yh = trunc(16 y) / 16, for
// 0.46875 < y < 26.543 (or NaN).
inline double exp_minus_square(double y) {
    if (y < ERFC_CUT_OFF) {
        const int k = static_cast<int>(16.0 * y);  // truncation toward zero, 7 <= k <= 424
        const double yh = k * 0.0625;
        return EXP_MINUS_SQUARED_SIXTEENTHS[k] * std::exp(-(y - yh) * (y + yh));
    }
    const double yh = std::trunc(16.0 * y) * 0.0625;
    return std::exp(-yh * yh) * std::exp(-(y - yh) * (y + yh));
}

// erfc(|x|) for 0.46875 < |x| < 26.543 (or NaN).
inline double erfc_of_abs_middle_and_large(double y) {
    const double r = scaled_erfc_above_first_breakpoint(y);
    return exp_minus_square(y) * r;
}

}  // namespace

double erfc_cody(double x) {
    const double y = std::fabs(x);
    if (y <= CODY_FIRST_BREAKPOINT) return 1.0 - r1(x * x) * x;
    if (y >= ERFC_CUT_OFF) return x < 0 ? 2.0 : 0.0;
    const double r = erfc_of_abs_middle_and_large(y);
    return x < 0 ? 2.0 - r : r;
}

double erf_cody(double x) {
    const double y = std::fabs(x);
    if (y <= CODY_FIRST_BREAKPOINT) return r1(x * x) * x;
    if (y >= ERFC_CUT_OFF) return x < 0 ? -1.0 : 1.0;
    const double r = erfc_of_abs_middle_and_large(y);
    return x < 0 ? r - 1.0 : 1.0 - r;
}

double erfcx_cody(double x) {
    const double y = std::fabs(x);
    if (y <= CODY_FIRST_BREAKPOINT) return (1.0 - x * r1(x * x)) * std::exp(x * x);
    if (x < ERFCX_OVERFLOW_BOUND) return DBL_MAX_;
    const double r = scaled_erfc_above_first_breakpoint(y);
    if (x < 0) {
        // erfcx(x) = 2 exp(x^2) - erfcx(|x|), with exp(x^2) split like exp(-y^2) above
        // (trunc rounds toward zero, so |xh| <= |x|).
        const double xh = std::trunc(16.0 * x) * 0.0625;
        const double u = std::exp(xh * xh);
        const double v = std::exp((x - xh) * (x + xh));
        const double w = v * u;
        return (w + w) - r;
    }
    return r;
}

namespace detail {

double erfcx_cody_above_threshold(double x) { return scaled_erfc_above_first_breakpoint(x); }

}  // namespace detail

}  // namespace cpp_core
