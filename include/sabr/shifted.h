// Shifted (displaced-diffusion) SABR: the forward and the strikes move by a constant `shift`
// before Hagan's formula applies, so that negative rates above -shift have a lognormal SABR
// volatility (as QuantLib's shiftedSabrVolatility: sigma(F + shift, K + shift)). The volatility is
// a Black volatility of the shifted forward and strike. The settings of a smile fit beyond beta.
#pragma once

#include <limits>

namespace cpp_core {

// sabr_implied_vol_hagan(F + shift, K + shift, T, alpha, beta, rho, nu), with its 0.0 for a
// shifted forward or strike not above zero; shift = 0 is the unshifted formula bit for bit.
double sabr_implied_vol_shifted(double F, double K, double T, double alpha, double beta,
                                double rho, double nu, double shift);

// A SABR smile fit's settings beyond beta, x0 and the weights (sabr_calibrate in optimization.h).
struct SabrFitSettings {
    double shift = 0.0;  // fit sigma(F + shift, K + shift); F + shift and every K + shift > 0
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
