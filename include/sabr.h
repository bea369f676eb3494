// The SABR model of Hagan, Kumar, Lesniewski and Woodward (2002): calibration of one expiry's
// smile. The volatility formula itself, sabr_implied_vol_hagan, is an entry point of
// optimization.h (src/optimization.cpp); its exact derivatives are in include/sabr/detail/; the
// kernels in src/sabr/.
#pragma once

#include <vector>

#include "solvers.h"
#include "stop_token.h"

namespace cpp_core {

// SABR (beta fixed by the caller) fitted to the Black volatilities vols[i] at strikes K[i] of one
// expiry T by weighted least squares in volatility, sum w_i (sigma_Hagan(K_i) - vols_i)^2, with
// the exact derivatives of sabr_implied_vol_hagan. Bounds: alpha >= SABR_ALPHA_MIN, |rho| <=
// SABR_RHO_LIMIT (the formula's own clamp), 0 <= nu <= SABR_NU_MAX. x0 = {alpha, rho, nu} or
// empty for the default start: alpha, rho and nu read off a quadratic fit of the smile in
// ln(K/F) through Hagan's small-moneyness expansion, rho within +-0.9 and nu in [0.01, 5]; where
// that fit is degenerate, alpha = vol F^(1-beta) from the quote nearest the money, rho = 0 and
// nu = SABR_DEFAULT_NU. weights empty means all ones.
// Throws std::invalid_argument for: F or T not finite and positive, beta outside [0, 1], fewer
// than 3 quotes, lengths that differ, a strike not finite and positive, a volatility not finite
// and positive, a weight negative or not finite or all weights zero, x0 of the wrong length or
// outside the bounds.
struct SabrCalibration {
    double alpha, rho, nu;
    double rmse;  // sqrt(sum w_i e_i^2 / sum w_i), e_i the volatility errors at the solution
    int iterations;
    CalibrationStatus status;
};
constexpr double SABR_ALPHA_MIN = 1e-12;
constexpr double SABR_NU_MAX = 100.0;
constexpr double SABR_DEFAULT_NU = 0.5;
SabrCalibration sabr_calibrate(double F, const std::vector<double>& K, double T,
                               const std::vector<double>& vols, double beta,
                               const std::vector<double>& x0 = {},
                               const std::vector<double>& weights = {},
                               const CalibrationOptions& options = {},
                               const StopToken& stop = {});

}  // namespace cpp_core
