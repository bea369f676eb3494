// Initial guesses of "Let's be rational" (P. Jäckel, Wilmott 2015, revised 2017, section 4):
// the branch points as rational functions of s_mid, and one rational-cubic interpolation per
// branch (Delbourgo-Gregory, with the control parameter fitted to the exact second derivative
// at the inner end of each wing).
#include <cmath>

#include "black/detail/branch_points.h"
#include "black/detail/inversion.h"
#include "erf_cody.h"
#include "normaldistribution.h"
#include "numeric_constants.h"
#include "rationalcubic.h"

namespace cpp_core::detail {

namespace {

constexpr double INV_SQRT_3 = 0.5773502691896257;
constexpr double SQRT_3 = 1.7320508075688772;
constexpr double TWO_PI = 6.283185307179586;
constexpr double TWO_PI_OVER_SQRT_27 = 1.2091995761561452;       // 2 pi / (3 sqrt 3)
constexpr double PI_OVER_6 = 0.5235987755982989;
constexpr double EIGHT_SQRT_3 = 13.856406460551018;
constexpr double CBRT_SQRT_27_OVER_TWO_PI = 0.9386434874273836;  // (3 sqrt 3 / (2 pi))^(1/3)

}  // namespace

// b(x, s_low)/p_max as a rational function of s_mid = sqrt(-2x), where s_low is the zero of the
// tangent of s -> b(x, s) at its inflexion point s_mid.
double low_branch_point_ratio(double g) {
    if (g < LOW_BRANCH_POINT_BREAK_1) return low_branch_point_ratio_near_zero(g);
    const int piece = g < LOW_BRANCH_POINT_BREAK_2 ? 0 : (g < LOW_BRANCH_POINT_BREAK_3 ? 1 : 2);
    return branch_point_rational(g, LOW_BRANCH_POINT_NUMERATORS[piece], LOW_BRANCH_POINT_DENOMINATORS[piece]);
}

// b(x, s_high)/p_max as a rational function of s_mid, where s_high is the point at which the
// tangent at s_mid reaches p_max.
double high_branch_point_ratio(double g) {
    if (g < HIGH_BRANCH_POINT_BREAK_1) return high_branch_point_ratio_near_zero(g);
    if (g < HIGH_BRANCH_POINT_BREAK_2) return high_branch_point_ratio_second_piece(g);
    const int piece = g < HIGH_BRANCH_POINT_BREAK_3 ? 0 : 1;
    return branch_point_rational(g, HIGH_BRANCH_POINT_NUMERATORS[piece], HIGH_BRANCH_POINT_DENOMINATORS[piece]);
}

double lower_wing_guess(double p, double x, double s_low, double p_low) {
    // u(s) = (2 pi/sqrt 27) |x| Phi(-z)^3, z = |x|/(sqrt 3 s), is nearly linear in p near 0;
    // interpolate u(p) on [0, p_low] with u(0) = 0, u'(0) = 1 and the exact first and second
    // derivatives at p_low, then invert u.
    const double ax = -x;  // |x|
    const double z = (ax * INV_SQRT_3) / s_low;
    const double z2 = z * z;
    const double Phiz = 0.5 * erfc_cody(z * INV_SQRT_2);
    const double phiz = std::exp((-0.5 * z) * z) * INV_SQRT_2PI;
    const double Phiz2 = Phiz * Phiz;
    const double s_low2 = s_low * s_low;
    const double u_low = (TWO_PI_OVER_SQRT_27 * ax) * (Phiz2 * Phiz);
    const double u1_low = ((TWO_PI * z2) * Phiz2) * std::exp(0.125 * s_low * s_low + z2);
    const double u2_low =
        (EIGHT_SQRT_3 * s_low * ax + (3 * s_low2 * (s_low2 - 8) - 8 * x * x) * Phiz / phiz) *
        (PI_OVER_6 * z2 / (s_low * s_low2)) * Phiz * std::exp((z2 + z2) + 0.25 * s_low2);
    const double r = convex_rational_cubic_control_parameter_to_fit_second_derivative_at_right_side(
        0, p_low, 0, u_low, 1, u1_low, u2_low, true);
    double u = rational_cubic_interpolation(p, 0, p_low, 0, u_low, 1, u1_low, r);
    if (!(u > 0)) {
        const double t = p / p_low;
        u = ((1 - t) * p_low + u_low * t) * t;
    }
    return std::fabs(x / (SQRT_3 * inverse_norm_cdf(std::cbrt(u) * CBRT_SQRT_27_OVER_TWO_PI /
                                                    std::cbrt(ax))));
}

double lower_wing_guess_from_log_price(double ln_p, double x) {
    // The interpolant of lower_wing_guess has u(0) = 0 and u'(0) = 1, so u = p (1 + O(p/p_low))
    // and cbrt(u) = exp(ln p / 3), which cannot underflow for any double price.
    const double ax = -x;  // |x|
    return std::fabs(x / (SQRT_3 * inverse_norm_cdf(std::exp(ln_p * ONE_THIRD) *
                                                    CBRT_SQRT_27_OVER_TWO_PI / std::cbrt(ax))));
}

namespace {

// 1/nu(x, s) = sqrt(2 pi) exp((h^2 + t^2)/2), the slope ds/dp of the central branches.
inline double inverse_vega(double x, double s) {
    const double q = x / s;
    return SQRT_2PI * std::exp((q * q + (0.5 * s) * (0.5 * s)) * 0.5);
}

}  // namespace

double lower_central_guess(double p, double x, double s_low, double p_low, double s_mid,
                           double p_mid, double inv_vega_mid) {
    // s(p) on [p_low, p_mid] with slopes 1/nu and a zero second derivative at the inflexion point.
    const double inv_vega_low = inverse_vega(x, s_low);
    const double r = convex_rational_cubic_control_parameter_to_fit_second_derivative_at_right_side(
        p_low, p_mid, s_low, s_mid, inv_vega_low, inv_vega_mid, 0, false);
    return rational_cubic_interpolation(p, p_low, p_mid, s_low, s_mid, inv_vega_low, inv_vega_mid, r);
}

double upper_central_guess(double p, double x, double s_mid, double p_mid, double s_high,
                           double p_high, double inv_vega_mid) {
    // The mirror image of branch 2 on [p_mid, p_high].
    const double inv_vega_high = inverse_vega(x, s_high);
    const double r = convex_rational_cubic_control_parameter_to_fit_second_derivative_at_left_side(
        p_mid, p_high, s_mid, s_high, inv_vega_mid, inv_vega_high, 0, false);
    return rational_cubic_interpolation(p, p_mid, p_high, s_mid, s_high, inv_vega_mid,
                                        inv_vega_high, r);
}

double upper_wing_guess(double p, double x, double s_high, double p_high, double p_max) {
    // u(s) = Phi(-s/2) falls to 0 as p -> p_max; interpolate u(p) on [p_high, p_max] with the
    // exact end slopes and the second derivative at p_high, then invert u.
    const double Phi_high = erfc_cody(s_high * INV_TWO_SQRT_2) * 0.5;
    const double k = (x / s_high) * (x / s_high);
    const double u1_high = -0.5 * std::exp(0.5 * k);
    const double u2_high = (k * (SQRT_HALF_PI * std::exp(0.125 * s_high * s_high + k))) / s_high;
    double u = 0;
    bool have_u = false;
    if (-DBL_MAX_ROOT2 < u2_high && u2_high < DBL_MAX_ROOT2) {
        const double r = convex_rational_cubic_control_parameter_to_fit_second_derivative_at_left_side(
            p_high, p_max, Phi_high, 0, u1_high, -0.5, u2_high, true);
        u = rational_cubic_interpolation(p, p_high, p_max, Phi_high, 0, u1_high, -0.5, r);
        have_u = u > 0;
    }
    if (!have_u) {
        const double h = p_max - p_high;
        const double t = (p - p_high) / h;
        u = (0.5 * h * t + Phi_high * (1 - t)) * (1 - t);
    }
    return -2 * inverse_norm_cdf(u);
}

}  // namespace cpp_core::detail
