// Option pricing models: SABR implied volatility by the closed-form expansion of Hagan, Kumar,
// Lesniewski and Woodward (2002), defined in src/optimization.cpp with the Python-facing
// implied-volatility wrapper; the Heston model (heston.h), the SABR calibration (sabr.h) and
// what the calibrations share (solvers.h) are included from their domains.
#pragma once

#include "heston.h"
#include "sabr.h"
#include "solvers.h"

namespace cpp_core {

double sabr_implied_vol_hagan(double F, double K, double T, double alpha, double beta, double rho,
                              double nu);

double implied_volatility(double price, double F, double K, double T, double theta);

}  // namespace cpp_core
