// The settings of a SABR smile fit beyond beta, x0 and the weights (sabr_calibrate in sabr.h),
// and the thresholds by which it refuses percentages and reports a poor fit.
#pragma once

#include <limits>

namespace cpp_core {

struct SabrFitSettings {
    // Shifted SABR (displaced diffusion, as QuantLib's shifted SABR): fit the Black volatilities
    // of F + shift struck at K + shift; F + shift and every K + shift must be positive.
    double shift = 0.0;
    // alpha, rho, nu: a finite value holds the parameter there (the others are fitted); NaN frees it.
    double fixed[3] = {std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::quiet_NaN()};
    // Weight each quote also by its Black vega at the market volatility, normalised to sum 1, as
    // QuantLib's SABRInterpolation with vegaWeighted: volatility errors then count about as much
    // as the price errors they make, and far wings with little vega count little.
    bool vega_weighted = false;
};

// Volatilities all above SABR_PERCENT_VOL_LEVEL with a shifted forward above
// SABR_PERCENT_MIN_FORWARD are percentages (25 for 25%), refused: a fit to them "converges" to
// nonsense (alpha 21, nu 0). Black volatilities of forwards near zero are legitimately that large.
constexpr double SABR_PERCENT_VOL_LEVEL = 5.0;
constexpr double SABR_PERCENT_MIN_FORWARD = 1e-3;
// A fit whose weighted RMS volatility error exceeds this fraction of the weighted mean market
// volatility is reported as a poor fit: the model does not reproduce the smile (0.4 vol points
// on a 20% smile), whatever the solver's own reason to stop.
constexpr double SABR_POOR_FIT_RELATIVE_RMSE = 0.02;

}  // namespace cpp_core
