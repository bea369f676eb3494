// The Heston characteristic function of the log return together with its gradient in the five
// model parameters, for the calibration's Jacobian (Cui, del Baño Rollin and Germano, "Full and
// fast calibration of the Heston stochastic volatility model", EJOR 2017: the price gradient is
// the Fourier integral of the gradient of the characteristic function, taken with the same rule).
#pragma once

#include <complex>

#include "heston/detail/fourier_rule.h"  // HestonParameters

namespace cpp_core::detail {

using complex = std::complex<double>;

// Parameter order of gradients and of the calibration: V0, kappa, theta, sigma, rho.
constexpr int HESTON_PARAMETERS = 5;

struct CfWithGradient {
    complex value;                        // E[exp(i u X_T)], X_T = ln(S_T / F), F = S e^(rT)
    complex gradient[HESTON_PARAMETERS];  // d value / d(V0, kappa, theta, sigma, rho)
};

// The characteristic function of X_T at complex u in the form of Albrecher, Mayer, Schoutens and
// Tistaert (2007), whose logarithm stays on the principal branch, differentiated by the chain rule
// through d, g and exp(-d T) (forward mode, three directions kappa, sigma, rho; V0 and theta enter
// the exponent linearly).
CfWithGradient heston_log_return_cf_gradient(complex u, double T, const HestonParameters& p);

}  // namespace cpp_core::detail
