// The SABR model of Hagan, Kumar, Lesniewski and Woodward (2002): calibration of one expiry's
// smile. The volatility formula itself, sabr_implied_vol_hagan, is an entry point of
// optimization.h (src/optimization.cpp); its exact derivatives are in include/sabr/detail/; the
// kernels in src/sabr/.
#pragma once

#include <vector>

#include "sabr/fit_settings.h"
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
// settings (sabr/fit_settings.h): a shift applied to F and every K (the shifted forward and strikes
// take the places of F and K above), parameters held fixed (the others fitted; x0's entry for a
// fixed one is ignored), vega weights. The result carries the model volatility and the error of
// every quote and flags a poor fit.
// Throws std::invalid_argument for: F + shift or T not finite and positive, shift not finite,
// beta outside [0, 1], fewer quotes than free parameters (3 without fixed ones), lengths that
// differ, a strike with K + shift not finite and positive, a volatility not finite and positive
// (each naming the first offending quote), volatilities that look like percentages
// (SABR_PERCENT_VOL_LEVEL), a weight negative or not finite or all weights zero, x0 of the wrong
// length or outside the bounds, a fixed value outside the bounds.
struct SabrCalibration {
    double alpha, rho, nu;
    double rmse;  // sqrt(sum w_i e_i^2 / sum w_i), e_i the volatility errors at the solution
    int iterations;
    CalibrationStatus status;
    std::vector<double> model_vols;  // the fitted smile at each strike
    std::vector<double> errors;      // model_vols[i] - vols[i]
    bool poor_fit = false;           // rmse above SABR_POOR_FIT_RELATIVE_RMSE of the mean vol
};
constexpr double SABR_ALPHA_MIN = 1e-12;
constexpr double SABR_NU_MAX = 100.0;
constexpr double SABR_DEFAULT_NU = 0.5;
// Starts a fit may take: the first and, when it stalls (no_progress) or converges on a poor fit
// (a local minimum), a 5 x 3 grid of restarts in (rho, nu). max_iterations bounds each start; the
// iterations reported sum them.
constexpr int SABR_MAX_STARTS = 16;
SabrCalibration sabr_calibrate(double F, const std::vector<double>& K, double T,
                               const std::vector<double>& vols, double beta,
                               const std::vector<double>& x0 = {},
                               const std::vector<double>& weights = {},
                               const CalibrationOptions& options = {},
                               const StopToken& stop = {},
                               const SabrFitSettings& settings = {});

}  // namespace cpp_core
