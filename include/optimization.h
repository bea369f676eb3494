// Option pricing models: SABR implied volatility (Hagan et al. 2002), the Heston call
// price by Fourier inversion, and the Python-facing implied-volatility wrapper.
#pragma once

#include <complex>
#include <functional>

namespace cpp_core {

double sabr_implied_vol_hagan(double F, double K, double T, double alpha, double beta, double rho,
                              double nu);

std::complex<double> heston_characteristic_function(std::complex<double> phi, double S, double T,
                                                    double r, double V0, double kappa,
                                                    double theta, double sigma, double rho);
double integrate_trapezoidal(std::function<double(double)> f, double a, double b, int n);
double heston_call_price_cpp(double S, double K, double T, double r, double V0, double kappa,
                             double theta, double sigma, double rho);

double implied_volatility(double price, double F, double K, double T, double theta);

}  // namespace cpp_core
