// Inversion of the normalised Black function by P. Jäckel's "Let's be rational" (Wilmott 2015,
// revised 2017): entry tests, the choice of one of four branches, the branch's rational initial
// guess and the Householder refinement of the branch's objective. The normalised Black function
// itself, the guesses and the refinements live beside this file.
#include <cmath>

#include "black/detail/inversion.h"
#include "normaldistribution.h"
#include "numeric_constants.h"

namespace cpp_core::detail {

double invert_normalised_black(double p, double x, int iterations) {
    // Entry tests: prices that admit no positive volatility, and the closed form at the money.
    if (p <= 0) return p < 0 ? -DBL_MAX_ : 0.0;
    const double p_max = std::exp(0.5 * x);
    if (p >= p_max) return DBL_MAX_;
    if (x == 0) return TWO_SQRT_2 * erfinv(p);  // b(0, s) = erf(s / (2 sqrt 2))

    const CentralPoint mid = central_point(x, p_max);
    // e^{x/2} of the Cody form of b in the iterations is p_max; e^{-x/2} is taken at most once.
    HalfMoneynessExponentials half_x_exps;
    half_x_exps.plus = p_max;
    const double inv_vega_mid = SQRT_2PI / p_max;  // 1/nu(s_mid)

    double s;
    if (p < mid.p_mid) {
        const double s_low = mid.s_mid - mid.e_mid * SQRT_HALF_PI;
        const double p_low = p_max * low_branch_point_ratio(mid.s_mid);
        if (p < p_low) {
            s = lower_wing_guess(p, x, s_low, p_low);
            return refine_lower_wing(s, std::log(p), x, iterations, half_x_exps);
        }
        s = lower_central_guess(p, x, s_low, p_low, mid.s_mid, mid.p_mid, inv_vega_mid);
    } else {
        const double s_high = (2 - mid.e_mid) * SQRT_HALF_PI + mid.s_mid;
        const double p_high = p_max * high_branch_point_ratio(mid.s_mid);
        if (!(p <= p_high)) {  // a NaN price takes this branch too, and stays NaN
            s = upper_wing_guess(p, x, s_high, p_high, p_max);
            return refine_upper_wing(s, p_max - p, x, iterations);
        }
        s = upper_central_guess(p, x, mid.s_mid, mid.p_mid, s_high, p_high, inv_vega_mid);
    }
    return refine_central(s, p, x, iterations, half_x_exps);
}

double lets_be_rational_from_log_price(double ln_p, double x, int iterations) {
    if (std::isnan(ln_p) || std::isnan(x)) return ln_p + x;
    // At the money b(0, s) = erf(s/(2 sqrt 2)) = s/sqrt(2 pi) to first order.
    if (x == 0) return std::exp(ln_p) * SQRT_2PI;
    const double p_max = std::exp(0.5 * x);
    const CentralPoint mid = central_point(x, p_max);
    const double p_low = p_max * low_branch_point_ratio(mid.s_mid);
    if (!(ln_p < std::log(p_low))) return invert_normalised_black(std::exp(ln_p), x, iterations);
    HalfMoneynessExponentials half_x_exps;
    half_x_exps.plus = p_max;
    const double s = lower_wing_guess_from_log_price(ln_p, x);
    return refine_lower_wing(s, ln_p, x, iterations, half_x_exps);
}

double lets_be_rational_near_maximum(double headroom, double x, int iterations) {
    if (!(headroom > 0 && headroom <= DBL_MAX_)) return DBL_MAX_;  // nothing better to offer
    const double p_max = std::exp(0.5 * x);
    const double s = -2 * inverse_norm_cdf(headroom / (p_max + 1 / p_max));
    if (x == 0) return s;  // e^{0} - b(0, s) = erfc(s/(2 sqrt 2)) = 2 Phi(-s/2) exactly
    return refine_upper_wing(s, headroom, x, iterations);
}

}  // namespace cpp_core::detail
