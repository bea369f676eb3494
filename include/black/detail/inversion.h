// Internals of the inversion of the normalised Black function by Jäckel's "Let's be rational"
// (Wilmott 2015, revised 2017): a rational initial guess in each of four branches of the price
// p in (0, e^{x/2}), then Householder steps on the objective that suits the branch.
//
// The branches are split at p_low < p_mid < p_high: p_mid = b(x, s_mid) at the inflexion point
// s_mid = sqrt(-2x) of s -> b(x, s), and p_low, p_high where the tangent at s_mid meets 0 and
// e^{x/2}. Branch 1 (the lower wing) and branch 4 (the upper wing) interpolate a transformed
// function u(p) that is nearly linear there; branches 2 and 3 interpolate s(p) directly.
#pragma once

#include <cmath>

#include "black/detail/normalised_black.h"
#include "erf_cody.h"
#include "numeric_constants.h"

namespace cpp_core::detail {

constexpr double ONE_SIXTH = 0.16666666666666666;
constexpr double ONE_THIRD = 0.3333333333333333;
constexpr double ONE_TWENTY_FOURTH = 0.041666666666666664;

// The inflexion point of s -> b(x, s) for x < 0, and the quantities all branches derive from it.
struct CentralPoint {
    double s_mid;   // sqrt(-2x)
    double e_mid;   // 1 - erfcx(sqrt(-x)) = 2 b(x, s_mid) / e^{x/2}
    double p_mid;   // b(x, s_mid)
};
// Inline: it runs once per inversion, and a call would cost a few percent of the central branches.
inline CentralPoint central_point(double x, double p_max) {
    // b(x, s_mid) = p_max (1 - erfcx(w))/2 with w = sqrt(-x).
    const double w = std::sqrt(-x);
    const double s_mid = SQRT_2 * w;
    double e_mid;
    if (w < CENTRAL_APPROXIMATION_W_LOW || w > CENTRAL_APPROXIMATION_W_HIGH) {
        e_mid = 1 - erfcx_cody(w);
    } else {
        // 1 - erfcx(w) without the cancellation of the subtraction for small w.
        const double P =
            (((0.014069285713634565 * w + 0.1406918874460965) * w + 0.5768900120887374) * w +
             1.1514967181784757) * w + 1.0000000000000002;
        const double Q =
            ((((0.012463320728346347 * w + 0.1358008134514386) * w + 0.6248608165864026) * w +
              1.5089908593742722) * w + 1.9037494962421564) * w + 1;
        e_mid = w * (TWO_OVER_SQRT_PI - (P * w) / Q);
    }
    return {s_mid, e_mid, (0.5 * p_max) * e_mid};
}


// b(x, s_low)/p_max and b(x, s_high)/p_max as rational functions of s_mid.
double low_branch_point_ratio(double s_mid);
double high_branch_point_ratio(double s_mid);

// Initial guesses, one per branch. s_low = s_mid - e_mid sqrt(pi/2) and s_high = s_mid +
// (2 - e_mid) sqrt(pi/2) are the zeros of the tangent at s_mid and its crossing of p_max.
double lower_wing_guess(double p, double x, double s_low, double p_low);           // branch 1
double lower_central_guess(double p, double x, double s_low, double p_low, double s_mid,
                           double p_mid, double inv_vega_mid);                      // branch 2
double upper_central_guess(double p, double x, double s_mid, double p_mid, double s_high,
                           double p_high, double inv_vega_mid);                     // branch 3
double upper_wing_guess(double p, double x, double s_high, double p_high, double p_max);  // branch 4

// s with b(x, s) = p for x <= 0 after at most `iterations` Householder steps: the entry tests,
// the branch, its guess and its refinement (the contract of lets_be_rational, which calls this).
double invert_normalised_black(double p, double x, int iterations);

// Branch 1 for a price known only by its logarithm (one that underflows, or is subnormal, in
// normalised units): to first order u(p) = p near 0, so the guess needs only ln p.
double lower_wing_guess_from_log_price(double ln_p, double x);

// s with ln b(x, s) = ln_p for x < 0, for a normalised price below DBL_MIN given by its
// logarithm (branch 1 whenever p < p_low; otherwise e^{x/2} itself is below DBL_MIN and the
// price is handed to the ordinary inversion). Returns 0 for x = 0 where sqrt(2 pi) p underflows.
double lets_be_rational_from_log_price(double ln_p, double x, int iterations);

// s with e^{x/2} - b(x, s) = headroom for x <= 0, for a price that rounds to e^{x/2} in
// normalised units while the market price is below its maximum: the upper wing's guess from
// Phi(-s/2) = headroom/(2 cosh(x/2)) (large s), then its refinement on the headroom itself.
// A headroom that is not positive and finite gives DBL_MAX, the sentinel of the maximum.
double lets_be_rational_near_maximum(double headroom, double x, int iterations);

// Householder refinements, one per objective; each takes at most `iterations` steps and stops
// once a step is below DBL_EPSILON relative to s. e holds e^{x/2} = p_max (and e^{-x/2} once
// needed) for the evaluations of b at this x.
// Branch 1: 1/ln b(s) - 1/ln p, given ln p (exact where b underflows).
double refine_lower_wing(double s, double ln_p, double x, int iterations, HalfMoneynessExponentials& e);
// Branches 2 and 3: b(s) - p.
double refine_central(double s, double p, double x, int iterations, HalfMoneynessExponentials& e);
// Branch 4: ln((p_max - p)/(p_max - b(s))), given p_max - p.
double refine_upper_wing(double s, double p_max_minus_p, double x, int iterations);

// Householder steps for the root of g, given the Newton step n = -g/g' and the ratios
// gamma_k = g^(k)/g'.
inline double householder3_step(double n, double g2, double g3) {
    return n * (1 + 0.5 * g2 * n) / (1 + (g2 + g3 * n * ONE_SIXTH) * n);
}

inline double householder4_step(double n, double g2, double g3, double g4) {
    return n * (1 + (g2 + g3 * n * ONE_SIXTH) * n) /
           (1 + (1.5 * g2 + (g2 * g2 * 0.25 + g3 * ONE_THIRD + g4 * n * ONE_TWENTY_FOURTH) * n) * n);
}

// Ratios b''/b', b'''/b' (and b''''/b') of the derivatives of b(x, s) with respect to s.
struct BlackDerivativeRatios {
    double c2, c3;
};

inline BlackDerivativeRatios derivative_ratios(double q, double s) {
    const double c2 = (q * q) / s - 0.25 * s;
    const double c3 = (c2 * c2 - 3 * ((q * q) / s) / s) - 0.25;
    return {c2, c3};
}

inline double fourth_derivative_ratio(double q, double s, double c2, double c3) {
    return (c3 - 0.5) * c2 - 2 * (c2 - 2 / s) * 3 * (q * q) / (s * s);
}

}  // namespace cpp_core::detail
