// The Bachelier (normal) model: undiscounted price and implied normal volatility by P. Jäckel's
// closed form ("Implied normal volatility", Wilmott 2017): a rational approximation of the
// inverse of phi~(h) = Phi(h) + phi(h)/h on h < 0, then one third-order Householder step.
//
// With x = -|F - K| <= 0 and s = sigma sqrt(T), the out-of-the-money price is
//   v = x Phi(h) + s phi(h) = x phi~(h),   h = x/s,
// so phi~(h) = v/x in (-inf, 0): every positive time value has exactly one volatility, and
// there is no maximum price. phi~(h) = phi(h) Y'(h)/h with Y'(h) = 1 + h Phi(h)/phi(h), which
// Yprime evaluates without the cancellation of the sum Phi(h) + phi(h)/h for h -> -inf.
#include <cmath>

#include "lets_be_rational.h"
#include "lets_be_rational/inversion.h"
#include "lets_be_rational/normalised_black.h"
#include "numeric_constants.h"

namespace cpp_core {

namespace {

// Jäckel (2017), eq. (3.1)-(3.3): below PHI_TILDE_SPLIT the inverse is a rational function of
// g = 1/(phi~ - 1/2) (h near 0), above it one of eta = sqrt(-ln(-phi~)) (h -> -inf).
constexpr double PHI_TILDE_SPLIT = -0.001882039271;
// Below this |g| = |x|/(v - x/2), the leading term of the inverse is exact to eps.
constexpr double NEAR_THE_MONEY_G_LIMIT = 1e-8;
// Above this h, exp(h^2/2) and phi~* in the residual of the correction step are representable.
constexpr double DIRECT_RESIDUAL_H_LIMIT = -30;

// ln(-phi~*), from the quotient where it is a normal number (one logarithm), from v and |x|
// where the quotient underflows.
inline double ln_minus_phi_tilde(double phi_star, double v, double x) {
    return phi_star <= -DBL_MIN_ ? std::log(-phi_star) : std::log(v) - std::log(-x);
}

// h with phi~(h) = phi~* = v/x < 0, x < 0: the rational guess, then one Householder step of
// third order on f(h) = phi~(h) - phi~*: with f' = -phi/h^2, f''/f' = -(h^2 + 2)/h and
// f'''/f' = (h^4 + 3h^2 + 6)/h^2. The residual is formed as q = (phi~(h) - phi~*)/phi(h) =
// Y'(h)/h - phi~*/phi(h); the second term directly where nothing over- or underflows, through
// logarithms (which cost eps |ln(-phi~*)|) elsewhere. The logarithm is taken only if needed.
double inverse_phi_tilde(double phi_star, double v, double x) {
    double h;
    double ln_mps = 0;
    bool have_ln = false;
    if (phi_star < PHI_TILDE_SPLIT) {
        const double g = 1 / (phi_star - 0.5);
        const double g2 = g * g;
        const double xi =
            (0.032114372355 - g2 * (0.016969777977 - g2 * (0.002620733246 - 0.000096066952861 * g2))) /
            (1 - g2 * (0.6635646938 - g2 * (0.14528712196 - 0.010472855461 * g2)));
        h = g * (INV_SQRT_2PI + xi * g2);
    } else {
        ln_mps = ln_minus_phi_tilde(phi_star, v, x);
        have_ln = true;
        const double eta = std::sqrt(-ln_mps);
        h = (9.4883409779 - eta * (9.6320903635 - eta * (0.58556997323 + 2.1464093351 * eta))) /
            (1 - eta * (0.65174820867 + eta * (1.5120247828 + 0.000066437847132 * eta)));
    }
    const double h2 = h * h;
    double ratio;  // -phi~*/phi(h)
    if (h > DIRECT_RESIDUAL_H_LIMIT && phi_star <= -DBL_MIN_) {
        ratio = (-phi_star * SQRT_2PI) * std::exp(0.5 * h2);
    } else {
        if (!have_ln) ln_mps = ln_minus_phi_tilde(phi_star, v, x);
        ratio = std::exp(ln_mps + 0.5 * h2 + HALF_LN_2PI);
    }
    const double q = detail::Yprime(h) / h + ratio;
    const double n = q * h2;
    const double g2 = -(h2 + 2) / h;
    const double g3 = ((h2 + 3) * h2 + 6) / h2;
    return h + detail::householder3_step(n, g2, g3);
}

}  // namespace

double BachelierPrice(double F, double K, double sigma, double T, double theta) {
    const double s = sigma * std::sqrt(T);
    const double d = theta < 0 ? K - F : F - K;
    const double intrinsic = d < 0 ? 0.0 : d;  // max(d, 0), a NaN difference passes through
    if (s <= 0) return intrinsic;
    const double x = -std::fabs(F - K);
    if (x == 0) return s * INV_SQRT_2PI;
    const double h = x / s;
    // s phi(h) Y'(h) = s (h Phi(h) + phi(h)), the out-of-the-money price.
    return intrinsic + s * (std::exp(-0.5 * h * h) * INV_SQRT_2PI) * detail::Yprime(h);
}

double ImpliedNormalVolatility(double price, double F, double K, double T, double theta) {
    double a, b;  // the intrinsic value is a - b
    if (theta < 0) {
        a = K, b = F;
    } else {
        a = F, b = K;
    }
    const double d = a - b;
    double v = price;  // the out-of-the-money price (time value)
    if (d > 0) {
        v = price - d;
        // As in ImpliedBlackVolatility: the rounding error of a - b (two-sum) is taken off, and a
        // price within that error above d counts as the intrinsic value.
        const double bb = d - a;
        const double e = (a - (d - bb)) + (-b - bb);
        if (v > 0 && e != 0 && std::isfinite(e)) v = v - e > 0 ? v - e : 0.0;
    }
    const double root_T = std::sqrt(T + 0.0);  // T = -0.0 behaves as T = 0
    if (v < 0) return -DBL_MAX_ / root_T;
    if (v == 0) return 0.0 / root_T;
    const double x = -std::fabs(d);
    // Near the money, g = 1/(phi~* - 1/2) = x/(v - x/2) -> 0 and h = g (1/sqrt(2 pi) + O(g^2)):
    // s = x/h = sqrt(2 pi) (v - x/2) to within 0.08 g^2 relative, below eps once |g| < 1e-8,
    // and exactly v sqrt(2 pi) at the money. This also keeps v/x from overflowing.
    if (-x < NEAR_THE_MONEY_G_LIMIT * v) return (SQRT_2PI * (v - 0.5 * x)) / root_T;
    return (x / inverse_phi_tilde(v / x, v, x)) / root_T;
}

}  // namespace cpp_core
