// The Black pricing and volatility API on undiscounted prices, in market units (F, K, sigma, T)
// and in normalised units (x = ln(F/K), s = sigma sqrt(T), prices divided by sqrt(F K)).
// theta < 0 selects a put, anything else (NaN included) a call; every case reduces to the
// out-of-the-money call b(-|x|, s) plus the intrinsic value.
#include <cmath>

#include "black.h"
#include "black/detail/inversion.h"
#include "black/detail/lane_inversion.h"
#include "black/detail/lane_log_moneyness.h"
#include "black/detail/log_moneyness.h"
#include "black/detail/quote.h"
#include "erf_cody.h"
#include "numeric_constants.h"

namespace cpp_core {

using detail::log_moneyness;

namespace {

// theta-adjusted log-moneyness: the option is in the money when it is positive.
inline double signed_moneyness(double x, double theta) { return theta < 0 ? -x : x; }

// Normalised intrinsic value 2 sinh(m/2) of an in-the-money option (NaN passes through).
inline double normalised_intrinsic(double m) {
    if (m > 0 || std::isnan(m)) {
        const double sh = std::sinh(0.5 * m);
        return sh + sh;
    }
    return 0.0;
}

// b/nu for the option of type theta, where nu is the normalised vega: the intrinsic part
// 2 sinh(m/2)/nu plus the scaled out-of-the-money price.
inline double scaled_normalised_black(double x, double s, double m) {
    const double intrinsic_over_vega =
        m > 0 ? 2 * std::sinh(m / 2) * SQRT_2PI * std::exp((0.25 * s * s + (m / s) * (m / s)) * 0.5)
              : 0.0;
    return intrinsic_over_vega + scaled_normalised_black_and_ln_vega(-std::fabs(x), s).second;
}

}  // namespace

double NormalisedBlack(double x, double s, double theta) {
    if (x == 0) return erf_cody(s * INV_TWO_SQRT_2);
    const double iota = normalised_intrinsic(signed_moneyness(x, theta));
    if (s <= 0) return iota;
    return normalised_black(-std::fabs(x), s) + iota;
}

double Black(double F, double K, double sigma, double T, double theta) {
    const double s = std::sqrt(T) * sigma;
    if (K == F) return erf_cody(s * INV_TWO_SQRT_2) * F;
    const double intrinsic = detail::intrinsic_value(F, K, theta);
    if (s <= 0) return intrinsic;
    return normalised_black(-std::fabs(log_moneyness(F, K)), s) * (std::sqrt(F) * std::sqrt(K)) + intrinsic;
}

double ComplementaryNormalisedBlack(double x, double s) {
    // e^{x/2} Phi(-(h + t)) + e^{-x/2} Phi(h - t) = e^{x/2} - b(x, s), both terms written with
    // erfcx so that nothing is subtracted.
    const double q = x / s;
    const double t = 0.5 * s;
    return 0.5 * (erfcx_cody((t + q) * INV_SQRT_2) + erfcx_cody(INV_SQRT_2 * (t - q))) *
           std::exp((t * t + q * q) * (-0.5));
}

double ImpliedBlackVolatility(double price, double F, double K, double T, double theta) {
    double a, b;  // the intrinsic value is a - b; the maximum price is a
    if (theta < 0) {
        if (price >= K) return DBL_MAX_;
        a = K, b = F;
    } else {
        if (price >= F) return DBL_MAX_;
        a = F, b = K;
    }
    const double headroom = a - price;  // the maximum less the price, before any rounding
    const double d = a - b;
    // ln(F/K) as the batch form reduces it (on SIMD registers), so that both give the same bits;
    // quotients beyond the normal range take the difference of the logarithms.
    const double x = detail::log_moneyness_in_range(F, K) ? detail::lane_log_moneyness(F, K) : log_moneyness(F, K);
    // An in-the-money price minus its exact intrinsic value is the out-of-the-money price of the
    // other type (put-call parity); a price below intrinsic becomes negative and gives -DBL_MAX.
    if (d > 0) price = detail::time_value_in_the_money(price, a, b, d);
    const double p = price / (std::sqrt(F) * std::sqrt(K));
    // A normalised price below DBL_MIN has lost digits to underflow (or is 0 although the price
    // is not): invert its logarithm instead, which keeps every digit the price has.
    double s = p < DBL_MIN_ && price > 0
                         ? detail::lets_be_rational_from_log_price(
                               std::log(price) - 0.5 * std::log(F) - 0.5 * std::log(K), -std::fabs(x),
                               HOUSEHOLDER_ITERATIONS)
                         : detail::lets_be_rational_in_lanes(p, -std::fabs(x));
    // A price below its maximum whose normalised value rounds to the maximum e^{x/2} (within a
    // few ulp of F for a call, of K for a put) has a large but finite volatility: invert the
    // headroom to the maximum instead, which carries the digits the normalised price lost.
    if (s == DBL_MAX_ && headroom > 0 && F > 0 && K > 0)
        s = detail::lets_be_rational_near_maximum(headroom / (std::sqrt(F) * std::sqrt(K)),
                                                  -std::fabs(x), HOUSEHOLDER_ITERATIONS);
    return s / detail::root_of_time(T);
}

double NormalisedImpliedBlackVolatility(double p, double x, double theta) {
    p = p - normalised_intrinsic(signed_moneyness(x, theta));
    return detail::invert_normalised_black(p, -std::fabs(x), HOUSEHOLDER_ITERATIONS);
}

double NormalisedVega(double x, double s) {
    if (x == 0) return std::exp(-0.125 * s * s) * INV_SQRT_2PI;
    if (s <= 0 || s <= std::fabs(x) * DBL_MIN_ROOT2) return 0;
    return std::exp(((x / s) * (x / s) + (0.5 * s) * (0.5 * s)) * (-0.5)) * INV_SQRT_2PI;
}

double Vega(double F, double K, double sigma, double T) {
    return NormalisedVega(log_moneyness(F, K), sigma * std::sqrt(T)) * (std::sqrt(F) * std::sqrt(K)) *
           std::sqrt(T);
}

double NormalisedVolga(double x, double s) {
    // d^2 b / ds^2 = nu (h^2 - t^2) / s; at x = 0 the limit h -> 0 of the same form.
    if (x == 0) return -0.25 * s * std::exp(-0.125 * s * s) * INV_SQRT_2PI;
    // Beyond this the exponential is exactly 0 while h^2 might overflow.
    if (s <= 0 || s <= std::fabs(x) * DBL_MIN_ROOT2) return 0;
    const double a = (x / s) * (x / s);
    const double c = (0.5 * s) * (0.5 * s);
    return std::exp((a + c) * (-0.5)) * INV_SQRT_2PI * (a - c) / s;
}

double Volga(double F, double K, double sigma, double T) {
    return NormalisedVolga(log_moneyness(F, K), sigma * std::sqrt(T)) * (std::sqrt(F) * std::sqrt(K)) * T;
}

double BlackAccuracyFactor(double x, double s, double theta) {
    // Elasticity s (db/ds) / b.
    if (x == 0) {
        if (std::fabs(s) < DBL_EPSILON_) return 1;
        return s / (erf_cody(s * INV_TWO_SQRT_2) * SQRT_2PI * std::exp(0.125 * s * s));
    }
    const double m = signed_moneyness(x, theta);
    if (s <= 0) return m > 0 ? 0.0 : DBL_MAX_;
    return s / scaled_normalised_black(x, s, m);
}

double ImpliedVolatilityAttainableAccuracy(double x, double s, double theta) {
    // A price known to relative accuracy eps gives s to eps (1 + b/(s db/ds)) at best.
    if (x == 0) {
        if (s <= DBL_EPSILON_) return 2 * DBL_EPSILON_;
        return (1 + std::fabs(erf_cody(s * INV_TWO_SQRT_2) * SQRT_2PI * std::exp(0.125 * s * s) / s)) *
               DBL_EPSILON_;
    }
    const double m = signed_moneyness(x, theta);
    if (s <= 0) return m > 0 ? 1.0 : DBL_EPSILON_;
    const double B = scaled_normalised_black(x, s, m);
    const double nu = std::exp(((0.5 * s) * (0.5 * s) + (m / s) * (m / s)) * (-0.5)) * INV_SQRT_2PI;
    const double b = nu * B;
    if (b < DBL_MIN_ || std::isnan(b)) return 1;
    return (1 + std::fabs(B / s)) * DBL_EPSILON_;
}

double DblEpsilon() { return DBL_EPSILON_; }
double DblMin() { return DBL_MIN_; }
double DblMax() { return DBL_MAX_; }

}  // namespace cpp_core
