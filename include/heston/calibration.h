// Heston calibration to a surface of calls and puts with per-quote rates and dividend yields,
// minimising either price errors or implied-volatility errors, with any of the five parameters
// held fixed, and returning the per-quote model prices and errors.
//
// Objectives. Price: sum w_i (C_i(model) - C_i)^2, the analytic gradient of every price (the
// Fourier integral of the gradient of the characteristic function, Cui, del Baño Rollin and
// Germano 2017). Implied volatility: sum w_i (sigma_i(model) - sigma_i)^2 with sigma the Black
// volatility of the undiscounted price on the forward S e^{(r-q)T} (Jäckel's inversion), as
// QuantLib's HestonModelHelper does by default; its Jacobian is the price gradient divided by
// the discounted Black vega at the model's volatility (vega floored at that of
// HESTON_MIN_JACOBIAN_VOLATILITY, so that a model price on its intrinsic value keeps a finite
// Jacobian). On the DAX surface of QuantLib's Heston tests (104 quotes, a zero curve) it reaches
// QuantLib's optimum, SSE 177.23 in volatility percent, with per-quote errors equal to QuantLib's
// calibration errors to 2e-10, in 0.10 to 0.16 s against QuantLib's 1.2 to 1.5 s (the optimum
// has sigma = 3.36: widen the default bound of 3).
//
// Checks, each a std::invalid_argument whose message names the argument or the quote: those of
// heston_calibrate (include/heston.h); a maturity above HESTON_MAX_MATURITY years (a
// maturity in days, which otherwise "converges" to a nonsense surface); a rate or dividend yield
// that is not finite; a price outside the no-arbitrage bounds of its payoff (call:
// [max(S e^{-qT} - K e^{-rT}, 0), S e^{-qT}], put: [max(K e^{-rT} - S e^{-qT}, 0), K e^{-rT}],
// widened by HESTON_QUOTE_BOUND_SLACK times the larger of S e^{-qT} and K e^{-rT} for rounding),
// naming the first such quote; for the volatility objective also a price on a bound (no implied
// volatility); a fixed value outside the bounds.
//
// Poor fit: after the solver stops, the weighted RMS implied-volatility error is compared with
// HESTON_POOR_FIT_VOL_ERROR (two volatility points) and with HESTON_POOR_FIT_RELATIVE_VOL_ERROR
// times the weighted RMS market volatility; above both the fit is flagged poor. QuantLib's
// optimum on the DAX surface of its Heston tests has an RMS error of 1.3 points (4% of the
// level); quotes given the wrong dividend yield, or maturities in the wrong unit, give 4 points
// and more.
#pragma once

#include <array>
#include <limits>
#include <vector>

#include "heston.h"
#include "heston/carry.h"
#include "solvers.h"
#include "stop_token.h"

namespace cpp_core {

enum class HestonObjective { Price, ImpliedVolatility };

// The quotes: spot S, then per quote i the strike, maturity (years), rate, dividend yield,
// payoff and discounted market price (all vectors of one length).
struct HestonQuotes {
    double S = 0;
    std::vector<double> K, T, r, q, prices;
    std::vector<HestonPayoff> payoff;
};

struct HestonFitSettings {
    HestonObjective objective = HestonObjective::Price;
    std::vector<double> x0, weights, lower, upper;  // as for heston_calibrate; empty: defaults
    // A finite value holds that parameter (order V0, kappa, theta, sigma, rho) at the value;
    // NaN leaves it free. A held value must lie in the bounds; the start of the others is x0's
    // or the default.
    std::array<double, 5> fixed = {std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::quiet_NaN()};
    CalibrationOptions options;
};

struct HestonFit {
    double V0, kappa, theta, sigma, rho;
    double rmse;        // weighted RMS of the objective's errors (price or volatility)
    double price_rmse;  // weighted RMS price error
    double iv_rmse;     // weighted RMS implied-volatility error (over quotes where it exists)
    int iterations;
    CalibrationStatus status;
    bool poor_fit;
    std::vector<double> model_prices;  // discounted model prices of the quotes' payoffs
    std::vector<double> errors;        // model price - market price
    std::vector<double> iv_errors;     // model volatility - market volatility (NaN: none)
};

constexpr double HESTON_MAX_MATURITY = 100.0;
constexpr double HESTON_QUOTE_BOUND_SLACK = 1e-12;
constexpr double HESTON_POOR_FIT_VOL_ERROR = 0.02;
constexpr double HESTON_POOR_FIT_RELATIVE_VOL_ERROR = 0.05;
constexpr double HESTON_MIN_JACOBIAN_VOLATILITY = 1e-3;

HestonFit heston_fit(const HestonQuotes& quotes, const HestonFitSettings& settings = {},
                     const StopToken& stop = {});

}  // namespace cpp_core
