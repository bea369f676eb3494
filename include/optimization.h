// Option pricing models: SABR implied volatility (Hagan et al. 2002), the Heston call
// price by Fourier inversion, and the Python-facing implied-volatility wrapper.
#pragma once

#include <complex>
#include <cstddef>
#include <functional>

#include "stop_token.h"

namespace cpp_core {

double sabr_implied_vol_hagan(double F, double K, double T, double alpha, double beta, double rho,
                              double nu);

std::complex<double> heston_characteristic_function(std::complex<double> phi, double S, double T,
                                                    double r, double V0, double kappa,
                                                    double theta, double sigma, double rho);
double integrate_trapezoidal(std::function<double(double)> f, double a, double b, int n);
// Heston (1993) call price, no dividends. Domain of the accuracy statement: S > 0, K/S in
// [1/4, 4], T from a day to 30 years, r in [-0.02, 0.15], V0 and theta in [1e-4, 1], kappa in
// [0.01, 20], sigma in [0.01, 3], rho in [-0.99, 0.99], Feller condition met or not. There the
// error is below 1e-8 S absolute and 1e-6 relative where the price exceeds 1e-4 S (measured
// about 1e-13 S against 1e-12 references), the price lies in [max(S - K e^{-rT}, 0), S] and is
// continuous in every input (one rule throughout, no regime switch). Method: one Fourier integral
// on Im z = -1/2 (Lewis 2001) with a Black-Scholes control variate, mapped trapezoidal rule; see
// optimization/heston_fourier.h. NaN for S <= 0, K <= 0, sigma = 0, T < 0 or a NaN input; the
// payoff max(S - K, 0) at T = 0.
double heston_call_price_cpp(double S, double K, double T, double r, double V0, double kappa,
                             double theta, double sigma, double rho);

// The calls of one strike slice (n spots and strikes sharing T, r and the parameters), each equal
// to heston_call_price_cpp: the characteristic function is evaluated once per node for all of
// those with K/S e^{rT} in [1/4, 4] (the nodes do not depend on the strike there); a strike
// further out gets a rule of its own, as in the scalar function, so each element is the scalar
// price bit for bit.
// Polls stop between strikes that need a rule of their own and returns early when it asks to (the
// output is then incomplete).
void heston_call_prices(const double* S, const double* K, std::size_t n, double T, double r,
                        double V0, double kappa, double theta, double sigma, double rho,
                        double* out, const StopToken& stop = {});

double implied_volatility(double price, double F, double K, double T, double theta);

}  // namespace cpp_core
