// Householder refinements of "Let's be rational" (P. Jäckel, Wilmott 2015, revised 2017,
// section 5), one per objective function. Each objective is chosen so that it is nearly linear
// in s over its branch and can be evaluated without cancellation; the steps use the exact
// ratios of the derivatives of b with respect to s.
#include <cmath>
#include <utility>

#include "black/detail/inversion.h"
#include "erf_cody.h"
#include "numeric_constants.h"

namespace cpp_core::detail {

double refine_lower_wing(double s, double ln_p, double x, int iterations, HalfMoneynessExponentials& e) {
    // Objective 1/ln b(s) - 1/ln p: nearly linear in s in the wing, and evaluated through
    // ln b = ln nu + ln(b/nu) it stays exact where b underflows.
    double ds = -DBL_MAX_;
    for (int i = 0; i < iterations && std::fabs(ds) > DBL_EPSILON_ * s; ++i) {
        const double q = x / s;
        const std::pair<double, double> lv = scaled_normalised_black_and_ln_vega_at(x, s, q, 0.5 * s, e);
        const double bx = lv.second;
        const double L = lv.first + std::log(bx);  // ln b
        const double lambda = 1 / bx;               // nu / b
        const double n = ((ln_p - L) * L / ln_p) / lambda;
        const BlackDerivativeRatios c = derivative_ratios(q, s);
        const double one_plus_2_over_L = 1 + 2 / L;
        const double g2 = c.c2 - lambda * one_plus_2_over_L;
        const double g3 = (2 + (6 / L) * (1 + 1 / L)) * (lambda * lambda) + c.c3 -
                          3 * lambda * c.c2 * one_plus_2_over_L;
        if (x < LOWEST_BRANCH_QUARTIC_LIMIT) {
            const double c4 = fourth_derivative_ratio(q, s, c.c2, c.c3);
            const double g4 =
                c4 - lambda * lambda * lambda * (6 + (1 / L) * (22 + (1 / L) * (36 + 24 / L))) +
                (12 + (36 / L) * (1 + 1 / L)) * (lambda * lambda) * c.c2 -
                3 * lambda * (c.c2 * c.c2) * one_plus_2_over_L -
                4 * lambda * c.c3 * one_plus_2_over_L;
            ds = householder4_step(n, g2, g3, g4);
        } else {
            ds = householder3_step(n, g2, g3);
        }
        s += ds;
    }
    return s;
}

double refine_central(double s, double p, double x, int iterations, HalfMoneynessExponentials& e) {
    // Objective b(s) - p.
    double ds = -DBL_MAX_;
    for (int i = 0; i < iterations && std::fabs(ds) > DBL_EPSILON_ * s; ++i) {
        const double q = x / s;
        const double b = normalised_black_at(x, s, q, 0.5 * s, e);
        const double inv_vega = std::exp((0.5 * s * 0.5 * s + q * q) * 0.5) * SQRT_2PI;
        const double n = (p - b) * inv_vega;
        const BlackDerivativeRatios c = derivative_ratios(q, s);
        ds = householder3_step(n, c.c2, c.c3);
        s += ds;
    }
    return s;
}

double refine_upper_wing(double s, double p_max_minus_p, double x, int iterations) {
    // Objective ln((p_max - p)/(p_max - b(s))); p_max - b is formed from erfcx without
    // cancellation, and its ratio to nu is lambda^-1.
    double ds = -DBL_MAX_;
    for (int i = 0; i < iterations && std::fabs(ds) > DBL_EPSILON_ * s; ++i) {
        const double q = x / s;
        const double E1 = erfcx_cody((q + 0.5 * s) * INV_SQRT_2);
        const double E2 = erfcx_cody(INV_SQRT_2 * (0.5 * s - q));
        const double lambda = SQRT_2_OVER_PI / (E2 + E1);  // nu / (p_max - b)
        const double nu = std::exp(-0.5 * ((0.5 * s) * (0.5 * s) + q * q)) * INV_SQRT_2PI;
        const double g = std::log(p_max_minus_p / (nu / lambda));
        const double n = -g / lambda;
        const BlackDerivativeRatios c = derivative_ratios(q, s);
        const double g2 = lambda + c.c2;
        const double g3 = (2 * lambda + 3 * c.c2) * lambda + c.c3;
        if (x < HIGHEST_BRANCH_QUARTIC_LIMIT) {
            const double c4 = fourth_derivative_ratio(q, s, c.c2, c.c3);
            const double g4 =
                c4 + lambda * (6 * lambda * (2 * c.c2 + lambda) + 3 * (c.c2 * c.c2) + 4 * c.c3);
            ds = householder4_step(n, g2, g3, g4);
        } else {
            ds = householder3_step(n, g2, g3);
        }
        s += ds;
    }
    return s;
}

}  // namespace cpp_core::detail
