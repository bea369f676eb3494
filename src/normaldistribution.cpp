// The standard normal distribution function, its inverse and the inverse error function.
//
// Phi(z) = erfc(-z/sqrt(2))/2 with Cody's erfc, except in the far lower tail z <= -10,
// where the rounding of -z/sqrt(2) would cost several tens of ulp (the relative error of
// erfc(y) is about 2 y^2 times the relative error of y) and the asymptotic series of the
// Mills ratio (Abramowitz & Stegun 26.2.12) is used instead:
//   Phi(z) = phi(z)/|z| * (1 - 1/z^2 + 3/z^4 - 15/z^6 + ...).
//
// The inverse is one piecewise rational approximation: a rational function of (p - 1/2)^2
// for the central range |p - 1/2| < Phi(1) - 1/2, and five rational functions of
// r = sqrt(-ln p) for the tails, accurate to about 1e-15 relative without refinement.
// erf^-1(x) = Phi^-1((1 + x)/2)/sqrt(2), with the probability formed as x/2 + 1/2 (or
// 1/2 - x/2 for the upper tail) so that no digits are lost in 1 + x near x = -1.
#include "normaldistribution.h"

#include <cmath>

#include "erf_cody.h"
#include "normaldistribution/detail/inverse_pieces.h"
#include "numeric_constants.h"

namespace cpp_core {
namespace {

// Lower tail: Phi^-1(p) for p = exp(-r^2), a negative number. NaN r takes the last piece.
inline double tail_inverse(double r) {
    return detail::inverse_norm_cdf_tail_piece(r, detail::inverse_norm_cdf_tail_index(r));
}

inline double central_inverse(double u) { return detail::inverse_norm_cdf_central(u); }

}  // namespace

double norm_cdf(double z) {
    if (!(z <= NORM_CDF_SERIES_THRESHOLD)) return 0.5 * erfc_cody(-z * INV_SQRT_2);
    // Mills-ratio series, two terms per round: term_i = g * ((4i-3)/q - (4i-3)(4i-1)/q^2)
    // with g the running product (4i-5)!!/q^(2i-2). It is asymptotic, so summation also
    // stops as soon as the terms no longer decrease.
    double sum = 1.0;
    if (!(z < NORM_CDF_SERIES_CUT_OFF)) {
        const double q = z * z;
        double i = 1.0, g = 1.0, last = DBL_MAX_;
        for (;;) {
            const double a = (4.0 * i - 3.0) / q;
            const double b = a * ((4.0 * i - 1.0) / q);
            const double term = g * (a - b);
            sum -= term;
            g *= b;
            i += 1.0;
            const double abs_term = std::fabs(term);
            if (!(last > abs_term) || abs_term < std::fabs(sum * DBL_EPSILON_)) break;
            last = abs_term;
        }
    }
    return -(std::exp(-0.5 * z * z) * INV_SQRT_2PI) * sum / z;
}

double inverse_norm_cdf(double p) {
    const double u = p - 0.5;
    if (std::fabs(u) < INVERSE_NORM_CDF_CENTRAL_HALF_WIDTH) return central_inverse(u);
    if (u > 0) {
        // 1 - p is exact here (p > 1/2 + c1 > 1/2), so Phi^-1(p) = -Phi^-1(1 - p) to the bit.
        return -tail_inverse(std::sqrt(-std::log(1 - p)));
    }
    return tail_inverse(std::sqrt(-std::log(p)));
}

double erfinv(double x) {
    if (std::fabs(x) < ERFINV_CENTRAL_RANGE) return central_inverse(0.5 * x) * INV_SQRT_2;
    if (x < 0) return tail_inverse(std::sqrt(-std::log(0.5 * x + 0.5))) * INV_SQRT_2;
    return (-tail_inverse(std::sqrt(-std::log(-0.5 * x + 0.5)))) * INV_SQRT_2;
}

}  // namespace cpp_core
