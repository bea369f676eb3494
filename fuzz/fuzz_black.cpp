// The normalised Black function, its inversion (Jäckel, "Let's be rational", 2015/2017) and
// the Black API: value ranges, sentinels, the sqrt(T) scaling of the sentinels, and round trips
// price -> volatility -> price where the inversion is documented to be exact; no sentinel for a
// price strictly inside its range; the implied normal (Bachelier) volatility likewise.
#include <cmath>

#include "erf_cody.h"
#include "fuzz_input.h"
#include "lets_be_rational.h"
#include "numeric_constants.h"
#include "optimization.h"

using namespace cpp_core;
using fuzz::Inf;
using fuzz::same;

namespace {

constexpr double EPS = DBL_EPSILON;

// b(x, s, +1) for x <= 0 lies in [0, e^{x/2}] up to rounding; only an x/s that overflows (the
// asymptotic series then meets inf/inf) or a NaN argument may give NaN.
void check_normalised_black(double x, double s) {
    if (!(x <= 0 && s > 0)) return;
    const double b = normalised_black(x, s);
    const double top = std::exp(0.5 * x);
    if (std::isnan(b)) {
        FUZZ_CHECK(!std::isfinite(x / s) || std::isnan(x) || std::isnan(s),
                   "normalised_black(%a, %a) is NaN", x, s);
        return;
    }
    FUZZ_CHECK(b >= 0 && b <= top * (1 + 8 * EPS), "normalised_black(%a, %a)=%a, e^{x/2}=%a", x,
               s, b, top);
    // The scaled form of the same regime gives the same price: b = exp(ln vega) * (b / vega).
    const auto lv = scaled_normalised_black_and_ln_vega(x, s);
    const double again = std::exp(lv.first) * lv.second;
    if (b > 1e-280 && std::isfinite(again) && std::isfinite(x / s))
        FUZZ_CHECK(std::fabs(again - b) <= 1e-12 * b, "(%a, %a): %a vs scaled %a", x, s, b, again);

    const double c = ComplementaryNormalisedBlack(x, s);
    FUZZ_CHECK(std::isnan(c) || c >= 0, "ComplementaryNormalisedBlack(%a, %a)=%a", x, s, c);
}

// The public normalised price: intrinsic value plus the out-of-the-money call.
void check_api_prices(double x, double s, double theta) {
    const double b = NormalisedBlack(x, s, theta);
    if (std::isnan(x) || std::isnan(s)) return;
    if (x == 0) {
        FUZZ_CHECK(same(b, erf_cody(s * INV_TWO_SQRT_2)), "NormalisedBlack(0, %a)=%a", s, b);
        return;
    }
    const double m = theta < 0 ? -x : x;
    const double iota = m > 0 ? 2 * std::sinh(0.5 * m) : 0.0;
    if (!(s > 0) || !std::isfinite(iota) || !std::isfinite(x / s)) return;
    const double top = iota + std::exp(-0.5 * std::fabs(x));
    FUZZ_CHECK(b >= iota * (1 - 4 * EPS) && b <= top * (1 + 8 * EPS),
               "NormalisedBlack(%a, %a, %a)=%a outside [%a, %a]", x, s, theta, b, iota, top);

    const double vega = NormalisedVega(x, s);
    FUZZ_CHECK(vega >= 0 && vega <= 0.4, "NormalisedVega(%a, %a)=%a", x, s, vega);
    // Volga = vega (h^2 - t^2) / s overflows legitimately as s -> 0 with h fixed. It meets
    // 0 * inf once (s/2)^2 overflows (s > 2.7e154): NaN there, where the limit is 0. That
    // corner is the only NaN.
    const double volga = NormalisedVolga(x, s);
    FUZZ_CHECK(!std::isnan(volga) || std::isinf(0.5 * s * 0.5 * s), "NormalisedVolga(%a, %a)=%a",
               x, s, volga);
    const double acc = ImpliedVolatilityAttainableAccuracy(x, s, theta);
    FUZZ_CHECK(acc >= EPS || std::isnan(acc), "attainable accuracy(%a, %a)=%a", x, s, acc);
    const double factor = BlackAccuracyFactor(x, s, theta);
    FUZZ_CHECK(factor >= 0 || std::isnan(factor), "BlackAccuracyFactor(%a, %a)=%a", x, s, factor);
}

// Normalised inversion: sentinels at the edges, and s back from b(x, s) inside the range that
// the method covers (|x| <= 700, 1e-3 <= s <= 50) to the attainable accuracy.
void check_inversion(fuzz::Input& in) {
    const double x = -in.uniform(0.0, 700.0) * (in.flag() ? 1.0 : in.uniform(0.0, 1e-3));
    const double s = in.log_uniform(1e-3, 50.0);
    const double p = normalised_black(x, s);
    const double pmax = std::exp(0.5 * x);
    const double back = lets_be_rational(p, x, HOUSEHOLDER_ITERATIONS);
    if (p >= pmax) {
        FUZZ_CHECK(back == DBL_MAX, "p=%a at p_max, x=%a: %a", p, x, back);
        return;
    }
    if (p <= 0) {
        FUZZ_CHECK(back == 0, "p=0, x=%a: %a", x, back);
        return;
    }
    // Where b is tiny or within a few ulp of p_max, s is not determined by the double p.
    const double accuracy = ImpliedVolatilityAttainableAccuracy(x, s, 1.0);
    if (p < 1e-300 || accuracy > 1e-6) return;
    const double tol = std::max(64 * accuracy, 1e-13);
    FUZZ_CHECK(std::fabs(back - s) <= tol * s,
               "lets_be_rational(b(%a, %a)=%a)=%a, relative error %g > %g", x, s, p, back,
               std::fabs(back - s) / s, tol);
}

// The market-level inversion never returns anything but a volatility or a documented sentinel.
void check_implied_volatility(double price, double F, double K, double T, double theta) {
    const double v = implied_volatility(price, F, K, T, theta);
    const double cap = theta < 0 ? K : F;
    if (price >= cap) {
        FUZZ_CHECK(v == DBL_MAX, "price %a >= %a gives %a", price, cap, v);
        return;
    }
    if (std::isnan(v) || v >= 0) return;  // a volatility, +inf or a scaled DBL_MAX
    // The only negative answer is the below-intrinsic sentinel, scaled like every s.
    FUZZ_CHECK(same(v, -DBL_MAX / std::sqrt(T + 0.0)),
               "implied_volatility(%a, %a, %a, %a, %a)=%a is negative but not -DBL_MAX/sqrt(T)",
               price, F, K, T, theta, v);
}

void check_market_round_trip(fuzz::Input& in) {
    const double F = in.log_uniform(1e-4, 1e6);
    const double K = F * in.log_uniform(0.05, 20.0);
    const double T = in.log_uniform(1e-3, 30.0);
    const double sigma = in.log_uniform(0.005, 3.0);
    const double theta = in.flag() ? 1.0 : -1.0;
    const double price = Black(F, K, sigma, T, theta);
    const double v = implied_volatility(price, F, K, T, theta);
    const double x = std::log(F / K), s = sigma * std::sqrt(T);
    const double otm = normalised_black(-std::fabs(x), s);
    const double accuracy = ImpliedVolatilityAttainableAccuracy(x, s, theta);
    // Only prices whose time value survives the subtraction of the intrinsic value carry s.
    const double intrinsic = theta < 0 ? std::max(K - F, 0.0) : std::max(F - K, 0.0);
    if (otm < 1e-250 || accuracy > 1e-8 || price - intrinsic < 1e-6 * price) return;
    const double tol = std::max(64 * accuracy * (1 + intrinsic / (price - intrinsic)), 1e-13);
    FUZZ_CHECK(std::fabs(v - sigma) <= tol * sigma,
               "Black(%a, %a, %a, %a, %g)=%a inverts to %a (relative error %g, tolerance %g)", F,
               K, sigma, T, theta, price, v, std::fabs(v - sigma) / sigma, tol);
}

// A price strictly between the intrinsic value and the maximum never gives a sentinel: tiny and
// subnormal prices, prices within an ulp of the maximum, anything between.
void check_no_sentinel_between(fuzz::Input& in) {
    const double F = in.log_uniform(1e-4, 1e6);
    const double K = F * std::exp(in.uniform(-60.0, 60.0) * (in.flag() ? 1.0 : 1e-6));
    const double T = in.log_uniform(1e-3, 30.0);
    const double theta = in.flag() ? 1.0 : -1.0;
    const double cap = theta < 0 ? K : F;
    const double intrinsic = theta < 0 ? std::max(K - F, 0.0) : std::max(F - K, 0.0);
    double price;
    switch (in.byte() % 4) {
        case 0: price = intrinsic + (cap - intrinsic) * in.uniform(0.0, 1.0); break;
        case 1: price = intrinsic + std::ldexp(cap, -static_cast<int>(in.range(1, 1130))); break;
        case 2: price = std::nextafter(cap, 0.0); break;
        default: price = std::nextafter(std::nextafter(cap, 0.0), 0.0);
    }
    // Above the intrinsic value by more than its rounding (which counts as the intrinsic value).
    if (!(price > intrinsic * (1 + 4 * EPS) && price < cap)) return;
    const double v = implied_volatility(price, F, K, T, theta);
    // At the money a price below 1e-300 F has a volatility that underflows.
    const bool may_underflow = F == K && price < 1e-300 * F;
    FUZZ_CHECK((v > 0 || (v == 0 && may_underflow)) && v < DBL_MAX / std::sqrt(T),
               "implied_volatility(%a, %a, %a, %a, %g)=%a: a sentinel for a price strictly "
               "between the intrinsic value %a and the maximum %a",
               price, F, K, T, theta, v, intrinsic, cap);
}

// The implied normal volatility: sentinels for any doubles, and round trips of Bachelier prices
// to the attainable accuracy eps max(1, P/(s dP/ds)) (P/(s dP/ds) <= 1 out of the money).
void check_normal_volatility(fuzz::Input& in, double price, double F, double K, double T,
                             double theta) {
    const double any = ImpliedNormalVolatility(price, F, K, T, theta);
    if (!std::isnan(any) && any < 0)
        FUZZ_CHECK(same(any, -DBL_MAX / std::sqrt(T + 0.0)),
                   "ImpliedNormalVolatility(%a, %a, %a, %a, %a)=%a is negative but not -DBL_MAX/sqrt(T)",
                   price, F, K, T, theta, any);
    // The batch form gives the same number (NaN for NaN), whichever branch the quote takes.
    double batched;
    ImpliedNormalVolatilities({&price, &F, &K, &T, &theta, 1}, &batched);
    FUZZ_CHECK(same(batched, any),
               "ImpliedNormalVolatilities gives %a for (%a, %a, %a, %a, %a), the scalar form %a",
               batched, price, F, K, T, theta, any);

    const double scale = std::exp(in.uniform(-8.0, 8.0));
    const double f = in.uniform(-0.1, 0.1) * scale, k = in.uniform(-0.1, 0.1) * scale;
    const double t = in.log_uniform(1e-3, 30.0);
    const double s = in.log_uniform(1e-6, 1.0) * scale;
    const double sigma = s / std::sqrt(t);
    const double w = in.flag() ? 1.0 : -1.0;
    const double p = BachelierPrice(f, k, sigma, t, w);
    const double intrinsic = std::max(w * (f - k), 0.0);
    const double h = -std::fabs(f - k) / s;
    const double vega = std::exp(-0.5 * h * h) * INV_SQRT_2PI;  // dP/ds
    const double attainable = EPS * std::max(1.0, p / (s * vega));
    if (!(p > intrinsic) || !(attainable < 1e-8) || p < 1e-300) return;
    const double v = ImpliedNormalVolatility(p, f, k, t, w);
    FUZZ_CHECK(std::fabs(v - sigma) <= 64 * attainable * sigma,
               "BachelierPrice(%a, %a, %a, %a, %g)=%a inverts to %a (relative error %g, attainable %g)",
               f, k, sigma, t, w, p, v, std::fabs(v - sigma) / sigma, attainable);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const double x = in.any_double(), s = in.any_double(), theta = in.any_double();
    check_normalised_black(x <= 0 ? x : -x, s);
    check_api_prices(x, s, theta);
    check_implied_volatility(in.any_double(), in.any_double(), in.any_double(), in.any_double(),
                             theta);
    const double p = in.any_double();
    const double y = in.any_double();
    const double sv = lets_be_rational(p, y, HOUSEHOLDER_ITERATIONS);
    if (p < 0) FUZZ_CHECK(sv == -DBL_MAX, "lets_be_rational(%a, %a)=%a", p, y, sv);
    if (p == 0) FUZZ_CHECK(sv == 0, "lets_be_rational(0, %a)=%a", y, sv);
    // A positive price has a positive volatility; a subnormal one may round to 0 (at the money
    // s = 2 sqrt(2) erfinv(p) and erf^-1 halves its argument first).
    if (p > 0 && y <= 0)
        FUZZ_CHECK(std::isnan(sv) || sv > 0 || (sv == 0 && p < DBL_MIN),
                   "lets_be_rational(%a, %a)=%a", p, y, sv);
    check_inversion(in);
    check_market_round_trip(in);
    check_no_sentinel_between(in);
    check_normal_volatility(in, in.any_double(), in.any_double(), in.any_double(), in.any_double(),
                            theta);
    return 0;
}
