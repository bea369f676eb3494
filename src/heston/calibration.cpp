// Heston calibration to a surface of call prices: Levenberg-Marquardt on the price errors with
// the analytic gradient of every price (heston/detail/surface_pricer.h).
#include <algorithm>
#include <cmath>
#include <string>

#include "black.h"
#include "heston.h"
#include "heston/detail/surface_pricer.h"
#include "solvers/detail/calibration_support.h"
#include "solvers/detail/levenberg_marquardt.h"

namespace cpp_core {

namespace {

// The Black volatility of quote i, or fallback when the price has none (outside the bounds).
double black_vol(double S, double r, double K, double T, double price, double fallback) {
    const double growth = std::exp(r * T);
    const double v = ImpliedBlackVolatility(price * growth, S * growth, K, T, 1.0);
    return std::isfinite(v) && v > 0 && v < 5 ? v : fallback;
}

}  // namespace

HestonCalibration heston_calibrate(double S, const std::vector<double>& K,
                                   const std::vector<double>& T, double r,
                                   const std::vector<double>& prices,
                                   const std::vector<double>& x0,
                                   const std::vector<double>& weights,
                                   const std::vector<double>& lower,
                                   const std::vector<double>& upper,
                                   const CalibrationOptions& options, const StopToken& stop) {
    using namespace detail;
    require(finite_positive(S), "heston_calibrate: S must be finite and positive");
    require(std::isfinite(r), "heston_calibrate: r must be finite");
    const std::size_t m = K.size();
    if (T.size() != m || prices.size() != m)
        throw std::invalid_argument("heston_calibrate: K, T and prices must have the same length (" +
                                    std::to_string(m) + ", " + std::to_string(T.size()) + " and " +
                                    std::to_string(prices.size()) + ")");
    if (!weights.empty() && weights.size() != m)
        throw std::invalid_argument("heston_calibrate: weights must have the length of K (" +
                                    std::to_string(m) + ")");
    require(m >= 5, "heston_calibrate: at least 5 quotes are needed for five parameters");
    double weight_sum = weights.empty() ? static_cast<double>(m) : 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        require(finite_positive(K[i]), "heston_calibrate: strikes must be finite and positive");
        require(finite_positive(T[i]), "heston_calibrate: maturities must be finite and positive");
        require(std::isfinite(prices[i]), "heston_calibrate: prices must be finite");
        if (!weights.empty()) {
            require(std::isfinite(weights[i]) && weights[i] >= 0,
                    "heston_calibrate: weights must be finite and non-negative");
            weight_sum += weights[i];
        }
    }
    require(weight_sum > 0, "heston_calibrate: the weights must not all be zero");
    require(std::isfinite(weight_sum), "heston_calibrate: the weights must have a finite sum");
    std::vector<double> lo(HESTON_LOWER_BOUNDS, HESTON_LOWER_BOUNDS + 5);
    std::vector<double> hi(HESTON_UPPER_BOUNDS, HESTON_UPPER_BOUNDS + 5);
    if (!lower.empty() || !upper.empty()) {
        require(lower.size() == 5 && upper.size() == 5,
                "heston_calibrate: bounds must be two sequences of 5 (V0, kappa, theta, sigma, rho)");
        lo = lower;
        hi = upper;
        require(lo[0] > 0 && lo[1] > 0 && lo[2] > 0 && lo[3] > 0 && lo[4] > -1 && hi[4] < 1,
                "heston_calibrate: bounds must keep V0, kappa, theta, sigma positive and |rho| < 1");
        for (int j = 0; j < 5; ++j)
            require(lo[j] <= hi[j] && !std::isnan(lo[j]) && !std::isnan(hi[j]),
                    "heston_calibrate: each lower bound must not exceed its upper bound");
    }

    std::vector<double> start;
    if (x0.empty()) {
        start.assign(HESTON_DEFAULT_START, HESTON_DEFAULT_START + 5);
        // V0 from the quote nearest the money at the first maturity, theta at the last.
        const auto [first, last] = std::minmax_element(T.begin(), T.end());
        const double fallback = std::sqrt(HESTON_DEFAULT_START[0]);
        for (double Tx : {*first, *last}) {
            std::size_t best = m;
            for (std::size_t i = 0; i < m; ++i)
                if (T[i] == Tx && (best == m || std::fabs(std::log(K[i] / S) - r * T[i]) <
                                                    std::fabs(std::log(K[best] / S) - r * T[best])))
                    best = i;
            const double v = black_vol(S, r, K[best], T[best], prices[best], fallback);
            start[Tx == *first ? 0 : 2] = v * v;
            if (*first == *last) start[2] = v * v;
        }
        clamp_into_bounds(start, lo, hi);
    } else {
        start = checked_start(x0, lo, hi,
                              "heston_calibrate: x0 must be (V0, kappa, theta, sigma, rho)",
                              "heston_calibrate: x0 must be finite and lie in the bounds");
    }

    const std::vector<double> sqrt_w = residual_scales(weights, m);

    const HestonSurfacePricer pricer(S, r, K, T);
    std::vector<double> model(m);
    auto residuals = [&](const double* x, double* res, double* J) {
        // Interrupted inside a long evaluation: the point is rejected and the solver stops at
        // its next look at the token.
        if (!pricer.price({x[0], x[1], x[2], x[3], x[4]}, model.data(), J, stop)) return false;
        for (std::size_t i = 0; i < m; ++i) {
            res[i] = sqrt_w[i] * (model[i] - prices[i]);
            if (J)
                for (int j = 0; j < HESTON_PARAMETERS; ++j) J[HESTON_PARAMETERS * i + j] *= sqrt_w[i];
        }
        return true;
    };
    const LevenbergMarquardtResult fit =
        levenberg_marquardt(residuals, m, start, lo, hi, solver_options(options), stop);
    return {fit.x[0], fit.x[1], fit.x[2], fit.x[3], fit.x[4], weighted_rmse(fit.cost, weight_sum),
            fit.iterations, to_calibration_status(fit.status)};
}

}  // namespace cpp_core
