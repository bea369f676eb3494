// The normalised Black function, its inversion by Jäckel's "Let's be rational" method
// (rational initial guess + Householder steps) and the Black pricing API built on them.
#pragma once

#include <utility>

namespace cpp_core {

constexpr int HOUSEHOLDER_ITERATIONS = 2;

// Normalised Black function b(x, s, +1) for x <= 0, s > 0 and its relatives.
double normalised_black(double x, double s);
std::pair<double, double> scaled_normalised_black_and_ln_vega(double x, double s);  // (ln vega, b/vega)
double normalised_black_with_optimal_use_of_codys_functions(double x, double s);
double asymptotic_expansion_of_scaled_normalised_black(double h, double t);
double small_t_expansion_of_scaled_normalised_black(double h, double t);
double Yprime(double h);
double normalised_volga(double x, double s);

// Inversion of the normalised out-of-the-money call price p at log-moneyness x <= 0.
double lets_be_rational(double p, double x, int iterations);

// Black API (undiscounted prices; theta < 0 is a put, anything else a call).
double NormalisedBlack(double x, double s, double theta);
double Black(double F, double K, double sigma, double T, double theta);
double ComplementaryNormalisedBlack(double x, double s);
double ImpliedBlackVolatility(double price, double F, double K, double T, double theta);
double NormalisedImpliedBlackVolatility(double p, double x, double theta);
double NormalisedVega(double x, double s);
double Vega(double F, double K, double sigma, double T);
double NormalisedVolga(double x, double s);
double Volga(double F, double K, double sigma, double T);
double BlackAccuracyFactor(double x, double s, double theta);
double ImpliedVolatilityAttainableAccuracy(double x, double s, double theta);
double DblEpsilon();
double DblMin();
double DblMax();

}  // namespace cpp_core
