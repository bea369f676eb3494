// The normalised Black function, its inversion by P. Jäckel's "Let's be rational" (Wilmott 2015,
// revised 2017: rational initial guess in four branches + Householder steps) and the Black
// pricing API built on them. Internals (expansions, guesses, refinements, the inversion's
// branches, thresholds) are in include/black/detail/, namespace cpp_core::detail; the kernels in
// src/black/.
//
// Notation: F forward, K strike, T time to expiry, sigma volatility, all undiscounted;
// x = ln(F/K) the log-moneyness, s = sigma sqrt(T) the total volatility, prices in normalised
// units are divided by sqrt(F K). theta < 0 selects a put, anything else (NaN included) a call.
//
// Accuracy. A price rounded to a double determines s only to the attainable accuracy
// ImpliedVolatilityAttainableAccuracy(x, s, theta) = eps (1 + b/(s db/ds)), eps = 2^-52; the
// inversions below return s within a few times that (tests/cpp/test_lets_be_rational.cpp and
// test_black_api.cpp measure it against mpmath). The prices are accurate to eps (8 + h^2 + t^2)
// relative, h = x/s, t = s/2: the rounding of h = x/s alone costs eps h^2 in the exponent.
#pragma once

#include <cstddef>
#include <utility>

#include "black/implied_volatility_batch.h"  // ImpliedBlackVolatility over a chain at once

namespace cpp_core {

// Householder steps taken by the public inversions (two suffice for full accuracy everywhere).
constexpr int HOUSEHOLDER_ITERATIONS = 2;

// --- Normalised out-of-the-money call, x <= 0, s > 0 ------------------------------------------

// b(x, s) = e^{x/2} Phi(x/s + s/2) - e^{-x/2} Phi(x/s - s/2), in [0, e^{x/2}]. NaN in, NaN out;
// s = inf gives e^{x/2}; an exact value below the smallest subnormal gives 0.
double normalised_black(double x, double s);
// (ln nu, b/nu) with nu = exp(-(h^2 + t^2)/2)/sqrt(2 pi): finite where b itself underflows.
std::pair<double, double> scaled_normalised_black_and_ln_vega(double x, double s);

// --- Black API ---------------------------------------------------------------------------------

// Normalised price b(x, s, theta) = intrinsic 2 sinh(m/2) (m = theta x, when positive) plus the
// out-of-the-money call b(-|x|, s); s <= 0 gives the intrinsic value.
double NormalisedBlack(double x, double s, double theta);
// Undiscounted Black price; sigma sqrt(T) <= 0 gives the intrinsic value, F or K <= 0 NaN.
double Black(double F, double K, double sigma, double T, double theta);
// e^{x/2} - b(x, s) for x <= 0, without cancellation.
double ComplementaryNormalisedBlack(double x, double s);

// sigma with Black(F, K, sigma, T, theta) = price. Sentinels, in this order: price >= F (call)
// or >= K (put) gives DBL_MAX (not scaled by T); a price below the intrinsic value gives
// -DBL_MAX/sqrt(T); exactly the intrinsic value gives 0; T = 0 gives +-inf, T < 0 NaN; NaN in
// gives NaN.
double ImpliedBlackVolatility(double price, double F, double K, double T, double theta);
// s with NormalisedBlack(x, s, theta) = p; the sentinels of lets_be_rational.
double NormalisedImpliedBlackVolatility(double p, double x, double theta);

// Greeks: db/ds and d^2b/ds^2 in normalised units, and in market units per unit of sigma.
// Where the exponential underflows (s <= |x| sqrt(DBL_MIN), or s <= 0 with x != 0) they are 0.
double NormalisedVega(double x, double s);
double Vega(double F, double K, double sigma, double T);
double NormalisedVolga(double x, double s);
double Volga(double F, double K, double sigma, double T);

// Elasticity s (db/ds)/b of the price, and the attainable relative accuracy of the implied s,
// eps (1 + b/(s db/ds)) (1 where the price underflows).
double BlackAccuracyFactor(double x, double s, double theta);
double ImpliedVolatilityAttainableAccuracy(double x, double s, double theta);

double DblEpsilon();
double DblMin();
double DblMax();

namespace detail {
// b(x, s, +1) by Cody's error functions alone, for any x (the call price with its intrinsic
// value for x > 0); never negative.
double normalised_black_with_optimal_use_of_codys_functions(double x, double s);
}  // namespace detail

}  // namespace cpp_core
