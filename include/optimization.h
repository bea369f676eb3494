// Option pricing models: SABR implied volatility by the closed-form expansion of Hagan, Kumar,
// Lesniewski and Woodward (2002), defined in src/optimization.cpp with the Python-facing
// implied-volatility wrapper; the Heston model (heston.h), the SABR calibration (sabr.h) and
// what the calibrations share (solvers.h) are included from their domains.
#pragma once

#include "heston.h"
#include "sabr.h"
#include "solvers.h"

namespace cpp_core {

// SABR Black volatility by Hagan et al.'s expansion (2002, eq. 2.17a). Returns 0.0 for F, K, T or
// alpha <= 0 or nu < 0; rho is clamped to [-SABR_RHO_LIMIT, SABR_RHO_LIMIT] (a NaN
// rho to the lower bound); |F - K| < SABR_ATM_DISTANCE (absolute) takes the at-the-money form, and
// results away from the money are floored at SABR_VOL_FLOOR (thresholds in
// include/sabr/detail/gradient.h, whose exact gradient gives this function's value to the bit).
double sabr_implied_vol_hagan(double F, double K, double T, double alpha, double beta, double rho,
                              double nu);
// Shifted SABR: sabr_implied_vol_hagan(F + shift, K + shift, T, alpha, beta, rho, nu), the Black
// volatility of the displaced forward and strike (QuantLib's shiftedSabrVolatility), for negative
// rates above -shift; 0.0 where F + shift or K + shift is not positive. shift = 0 gives
// sabr_implied_vol_hagan bit for bit.
double sabr_implied_vol_shifted(double F, double K, double T, double alpha, double beta,
                                double rho, double nu, double shift);

// ImpliedBlackVolatility(price, F, K, T, theta) (black.h), the function Python calls.
double implied_volatility(double price, double F, double K, double T, double theta);

}  // namespace cpp_core
