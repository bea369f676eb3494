// Stages of the implied normal volatility (Jäckel, "Implied normal volatility", Wilmott 2017),
// shared by the scalar ImpliedNormalVolatility and its batch form, which runs the same stages
// on the same numbers (bit for bit) but visits the quotes grouped by branch.
//
// With x = -|F - K| <= 0 and s = sigma sqrt(T), the out-of-the-money price (time value) is
//   v = x Phi(h) + s phi(h) = x phi~(h),   h = x/s,   phi~(h) = Phi(h) + phi(h)/h,
// so phi~(h) = phi~* = v/x in (-inf, 0): every positive time value has exactly one volatility,
// and there is no maximum price. phi~(h) = phi(h) Y'(h)/h with Y'(h) = 1 + h Phi(h)/phi(h),
// which Yprime evaluates without the cancellation of the sum Phi(h) + phi(h)/h for h -> -inf.
#pragma once

#include <cmath>

#include "black/detail/inversion.h"
#include "black/detail/normalised_black.h"
#include "black/detail/quote.h"
#include "numeric_constants.h"

namespace cpp_core::detail {

// Jäckel (2017), eq. (3.1)-(3.3): below PHI_TILDE_SPLIT the inverse is a rational function of
// g = 1/(phi~ - 1/2) (h near 0), above it one of eta = sqrt(-ln(-phi~)) (h -> -inf).
constexpr double PHI_TILDE_SPLIT = -0.001882039271;
// Below this |g| = |x|/(v - x/2), the leading term of the inverse is exact to eps.
constexpr double NEAR_THE_MONEY_G_LIMIT = 1e-8;
// Above this h, exp(h^2/2) and phi~* in the residual of the correction step are representable.
constexpr double DIRECT_RESIDUAL_H_LIMIT = -30;

// A quote reduced to its time value: v > 0 and x < 0 with |x| >= NEAR_THE_MONEY_G_LIMIT v
// (or NaN), phi_star = v/x; root_T = sqrt(T) divides the total volatility at the end.
struct NormalTimeValue {
    double v, x, phi_star, root_T;
};

// Takes the intrinsic value off the price: the time value v (the price itself out of the money,
// time_value_in_the_money in the money) and x = -|F - K|. Written with selections rather than
// branches for the call/put and in/out-of-the-money cases, which a chain mixes at random.
inline void time_value(double price, double F, double K, double theta, double& v, double& x) {
    const bool put = theta < 0;
    const double a = put ? K : F;
    const double b = put ? F : K;
    const double d = a - b;  // the intrinsic value, where positive
    v = d > 0 ? time_value_in_the_money(price, a, b, d) : price;
    x = -std::fabs(d);
}

// Whether the time value needs the inversion: not at or below the intrinsic value (the
// sentinels), and not near the money. NaN needs it (and stays NaN).
// Near the money, g = 1/(phi~* - 1/2) = x/(v - x/2) -> 0 and h = g (1/sqrt(2 pi) + O(g^2)):
// s = x/h = sqrt(2 pi) (v - x/2) to within 0.08 g^2 relative, below eps once |g| < 1e-8,
// and exactly v sqrt(2 pi) at the money. This also keeps v/x from overflowing.
inline bool needs_inversion(double v, double x) {
    return !(v <= 0) & !(-x < NEAR_THE_MONEY_G_LIMIT * v);
}

// sqrt(T) times the volatility of a quote that needs no inversion: -DBL_MAX below the
// intrinsic value, 0 at it, the closed form near the money.
inline double settled_total_volatility(double v, double x) {
    return v < 0 ? -DBL_MAX_ : (v == 0 ? 0.0 : SQRT_2PI * (v - 0.5 * x));
}

// Returns true and sets `settled` where no inversion is needed; otherwise fills `tv`.
inline bool settle_normal_quote(double price, double F, double K, double T, double theta,
                                double& settled, NormalTimeValue& tv) {
    double v, x;
    time_value(price, F, K, theta, v, x);
    const double root_T = root_of_time(T);
    if (!needs_inversion(v, x)) {
        settled = settled_total_volatility(v, x) / root_T;
        return true;
    }
    tv = {v, x, v / x, root_T};
    return false;
}

// Which rational approximation of the inverse of phi~ applies.
inline bool central_guess_applies(double phi_star) { return phi_star < PHI_TILDE_SPLIT; }

// ln(-phi~*), from the quotient where it is a normal number (one logarithm), from v and |x|
// where the quotient underflows.
inline double ln_minus_phi_tilde(const NormalTimeValue& tv) {
    return tv.phi_star <= -DBL_MIN_ ? std::log(-tv.phi_star) : std::log(tv.v) - std::log(-tv.x);
}

// h near 0: the rational function of g = 1/(phi~* - 1/2).
inline double central_guess(double phi_star) {
    const double g = 1 / (phi_star - 0.5);
    const double g2 = g * g;
    const double xi =
        (0.032114372355 - g2 * (0.016969777977 - g2 * (0.002620733246 - 0.000096066952861 * g2))) /
        (1 - g2 * (0.6635646938 - g2 * (0.14528712196 - 0.010472855461 * g2)));
    return g * (INV_SQRT_2PI + xi * g2);
}

// h -> -inf: the rational function of eta = sqrt(-ln(-phi~*)).
inline double tail_guess(double ln_minus_phi_star) {
    const double eta = std::sqrt(-ln_minus_phi_star);
    return (9.4883409779 - eta * (9.6320903635 - eta * (0.58556997323 + 2.1464093351 * eta))) /
           (1 - eta * (0.65174820867 + eta * (1.5120247828 + 0.000066437847132 * eta)));
}

// Whether Yprime takes its erfcx piece at h (NaN included).
inline bool yprime_needs_erfcx(double h) { return !(h <= -CODY_FIRST_BREAKPOINT); }

// One Householder step of third order on f(h) = phi~(h) - phi~* from the guess h: with
// f' = -phi/h^2, f''/f' = -(h^2 + 2)/h and f'''/f' = (h^4 + 3h^2 + 6)/h^2. The residual is formed
// as q = (phi~(h) - phi~*)/phi(h) = Y'(h)/h + ratio, ratio = -phi~*/phi(h): directly where
// nothing over- or underflows (residual_is_direct), through logarithms (which cost
// eps |ln(-phi~*)|) elsewhere. Either way ratio = exp(residual_exponent), times
// residual_factor in the direct form.
inline bool residual_is_direct(double h, double phi_star) {
    return (h > DIRECT_RESIDUAL_H_LIMIT) & (phi_star <= -DBL_MIN_);
}
inline double residual_exponent(bool direct, double h2, double ln_mps) {
    return direct ? 0.5 * h2 : ln_mps + 0.5 * h2 + HALF_LN_2PI;
}
inline double residual_factor(double phi_star) { return -phi_star * SQRT_2PI; }

// The step itself given Y'(h) and the ratio; returns the total volatility s = sigma sqrt(T)
// divided by sqrt(T).
inline double householder_corrected_volatility(double h, double yprime, double ratio, double x,
                                               double root_T) {
    const double h2 = h * h;
    const double q = yprime / h + ratio;
    const double n = q * h2;
    const double g2 = -(h2 + 2) / h;
    const double g3 = ((h2 + 3) * h2 + 6) / h2;
    return (x / (h + householder3_step(n, g2, g3))) / root_T;
}

// The correction from the guess h. ln_mps is ln(-phi~*) if the tail guess computed it, NaN
// otherwise (then it is taken only if needed).
inline double corrected_normal_volatility(double h, double ln_mps, const NormalTimeValue& tv) {
    const double h2 = h * h;
    double ratio;
    if (residual_is_direct(h, tv.phi_star)) {
        ratio = residual_factor(tv.phi_star) * std::exp(residual_exponent(true, h2, ln_mps));
    } else {
        if (std::isnan(ln_mps)) ln_mps = ln_minus_phi_tilde(tv);
        ratio = std::exp(residual_exponent(false, h2, ln_mps));
    }
    return householder_corrected_volatility(h, Yprime(h), ratio, tv.x, tv.root_T);
}

}  // namespace cpp_core::detail
