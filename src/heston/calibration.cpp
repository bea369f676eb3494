// Heston calibration to a surface of call prices without dividends: the general fit of
// include/heston/calibration.h (src/heston/fit.cpp) on price errors, every quote a call at the
// one rate r.
#include <vector>

#include "heston.h"
#include "heston/calibration.h"

namespace cpp_core {

HestonCalibration heston_calibrate(double S, const std::vector<double>& K,
                                   const std::vector<double>& T, double r,
                                   const std::vector<double>& prices,
                                   const std::vector<double>& x0,
                                   const std::vector<double>& weights,
                                   const std::vector<double>& lower,
                                   const std::vector<double>& upper,
                                   const CalibrationOptions& options, const StopToken& stop) {
    HestonQuotes quotes;
    quotes.S = S;
    quotes.K = K;
    quotes.T = T;
    quotes.prices = prices;
    quotes.r.assign(K.size(), r);
    quotes.q.assign(K.size(), 0.0);
    quotes.payoff.assign(K.size(), HestonPayoff::Call);
    HestonFitSettings settings;
    settings.x0 = x0;
    settings.weights = weights;
    settings.lower = lower;
    settings.upper = upper;
    settings.options = options;
    const HestonFit fit = heston_fit(quotes, settings, stop);
    return {fit.V0, fit.kappa, fit.theta, fit.sigma, fit.rho, fit.rmse, fit.iterations, fit.status};
}

}  // namespace cpp_core
