// Heston calibration with carry, puts, a choice of objective and held parameters (see
// include/heston/calibration.h).
#include "heston/calibration.h"

#include <algorithm>
#include <memory>
#include <cmath>
#include <cstdio>
#include <string>

#include "black.h"
#include "heston/detail/fourier_rule.h"
#include "heston/detail/surface_pricer.h"
#include "solvers/detail/calibration_support.h"
#include "solvers/detail/levenberg_marquardt.h"

namespace cpp_core {

namespace {

using detail::require;

constexpr const char* PARAMETER_NAMES[5] = {"V0", "kappa", "theta", "sigma", "rho"};

// Quotes checked or read between two looks at the stop token (a fraction of a millisecond):
// millions of quotes take a good fraction of a second per pass over them.
constexpr std::size_t HESTON_QUOTES_PER_POLL = 4096;

// The largest volatility error counted as rounding noise of one quote (a thousandth of a vol
// point): the volatility of a far, nearly worthless quote carries the last digits of its price.
constexpr double HESTON_VOL_NOISE_CAP = 1e-5;

bool stop_at(std::size_t i, const StopToken& stop) {
    return i % HESTON_QUOTES_PER_POLL == 0 && i > 0 && stop.stop_requested();
}

// One quote's forward, discount factor and no-arbitrage bounds of its discounted price.
struct QuoteFrame {
    double forward, discount, lower, upper, theta;  // theta: +1 call, -1 put (Black's flag)
};

QuoteFrame frame_of(const HestonQuotes& in, std::size_t i) {
    const double D = std::exp(-in.r[i] * in.T[i]);
    const double spot = in.S * std::exp(-in.q[i] * in.T[i]);
    const double DK = D * in.K[i];
    const bool put = in.payoff[i] == HestonPayoff::Put;
    return {spot / D, D, std::fmax(put ? DK - spot : spot - DK, 0.0), put ? DK : spot,
            put ? -1.0 : 1.0};
}

// The Black volatility of a discounted price, or NaN where it has none (on or outside the bounds).
double black_volatility(const QuoteFrame& f, double K, double T, double price) {
    const double v = ImpliedBlackVolatility(price / f.discount, f.forward, K, T, f.theta);
    return std::isfinite(v) && v > 0 && v < DblMax() ? v : std::nan("");
}

std::string number(double x) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.10g", x);
    return buffer;
}

// False when the stop token asked to stop.
bool check_quotes(const HestonQuotes& in, const std::vector<double>& weights,
                  HestonObjective objective, const StopToken& stop) {
    require(detail::finite_positive(in.S), "heston_calibrate: S must be finite and positive");
    const std::size_t m = in.K.size();
    if (in.T.size() != m || in.prices.size() != m)
        throw std::invalid_argument("heston_calibrate: K, T and prices must have the same length (" +
                                    std::to_string(m) + ", " + std::to_string(in.T.size()) +
                                    " and " + std::to_string(in.prices.size()) + ")");
    require(in.r.size() == m && in.q.size() == m && in.payoff.size() == m,
            "heston_calibrate: r, q and the option types must have one value per quote");
    if (!weights.empty() && weights.size() != m)
        throw std::invalid_argument("heston_calibrate: weights must have the length of K (" +
                                    std::to_string(m) + ")");
    require(m >= 5, "heston_calibrate: at least 5 quotes are needed for five parameters");
    for (std::size_t i = 0; i < m; ++i) {
        if (stop_at(i, stop)) return false;
        require(detail::finite_positive(in.K[i]), "heston_calibrate: strikes must be finite and positive");
        require(detail::finite_positive(in.T[i]), "heston_calibrate: maturities must be finite and positive");
        require(std::isfinite(in.prices[i]), "heston_calibrate: prices must be finite");
        require(std::isfinite(in.r[i]), "heston_calibrate: r must be finite");
        require(std::isfinite(in.q[i]), "heston_calibrate: q must be finite");
        if (!weights.empty())
            require(std::isfinite(weights[i]) && weights[i] >= 0,
                    "heston_calibrate: weights must be finite and non-negative");
    }
    for (std::size_t i = 0; i < m; ++i)
        if (in.T[i] > HESTON_MAX_MATURITY)
            throw std::invalid_argument(
                "heston_calibrate: maturity T[" + std::to_string(i) + "] = " + number(in.T[i]) +
                " is above " + number(HESTON_MAX_MATURITY) +
                " years: T is in years (days were probably meant: divide them by 365)");
    for (std::size_t i = 0; i < m; ++i) {
        if (stop_at(i, stop)) return false;
        const QuoteFrame f = frame_of(in, i);
        // The pricer integrates strikes within HESTON_MAX_STRIKE_RATIO of the forward; beyond,
        // its price is an extrapolation without a gradient, and a fit to it means nothing.
        if (std::fabs(std::log(in.K[i] / f.forward)) > std::log(detail::HESTON_MAX_STRIKE_RATIO))
            throw std::invalid_argument(
                "heston_calibrate: quote " + std::to_string(i) + " (K = " + number(in.K[i]) +
                ", T = " + number(in.T[i]) + ") lies beyond the pricer's strike range: K / F, F = "
                "S e^((r-q)T), must lie in [" + number(1 / detail::HESTON_MAX_STRIKE_RATIO) + ", " +
                number(detail::HESTON_MAX_STRIKE_RATIO) + "]");
        const double p = in.prices[i];
        // Rounding in the quote's source (a zero premium computed as -5e-15) is not nonsense.
        const double slack = HESTON_QUOTE_BOUND_SLACK * std::fmax(f.upper, f.discount * in.K[i]);
        const bool outside = p < f.lower - slack || p > f.upper + slack;
        const bool on_bound = p <= f.lower || p >= f.upper;
        if (outside || (objective == HestonObjective::ImpliedVolatility && on_bound))
            throw std::invalid_argument(
                "heston_calibrate: quote " + std::to_string(i) + " (K = " + number(in.K[i]) +
                ", T = " + number(in.T[i]) + ", " + (f.theta < 0 ? "put" : "call") + " price " +
                number(p) + ") lies " + (outside ? "outside" : "on") +
                " the no-arbitrage bounds [" + number(f.lower) + ", " + number(f.upper) + "]" +
                (outside ? "" : ": it has no implied volatility"));
    }
    return true;
}

// V0 and theta from the Black volatility of the quote nearest the money at the first and the
// last maturity; kappa, sigma and rho from HESTON_DEFAULT_START.
// Empty when the stop token asked to stop.
std::vector<double> default_start(const HestonQuotes& in, const StopToken& stop) {
    std::vector<double> start(HESTON_DEFAULT_START, HESTON_DEFAULT_START + 5);
    const auto [first, last] = std::minmax_element(in.T.begin(), in.T.end());
    const std::size_t m = in.K.size();
    for (double Tx : {*first, *last}) {
        std::size_t best = m;
        double best_distance = 0;
        for (std::size_t i = 0; i < m; ++i) {
            if (stop_at(i, stop)) return {};
            if (in.T[i] != Tx) continue;
            const double distance = std::fabs(std::log(in.K[i] / frame_of(in, i).forward));
            if (best == m || distance < best_distance) best = i, best_distance = distance;
        }
        const double v = black_volatility(frame_of(in, best), in.K[best], in.T[best], in.prices[best]);
        if (std::isfinite(v) && v < 5) {
            start[Tx == *first ? 0 : 2] = v * v;
            if (*first == *last) start[2] = v * v;
        }
    }
    return start;
}

double weighted_rms(const std::vector<double>& e, const std::vector<double>& w) {
    double s = 0, sw = 0;
    for (std::size_t i = 0; i < e.size(); ++i) {
        const double wi = w.empty() ? 1.0 : w[i];
        if (wi == 0 || std::isnan(e[i])) continue;
        s += wi * e[i] * e[i];
        sw += wi;
    }
    return sw > 0 ? std::sqrt(s / sw) : std::nan("");
}

}  // namespace

HestonFit heston_fit(const HestonQuotes& in, const HestonFitSettings& settings,
                     const StopToken& stop) {
    using namespace detail;
    const std::vector<double>& weights = settings.weights;
    HestonFit interrupted{};
    interrupted.V0 = interrupted.kappa = interrupted.theta = interrupted.sigma = interrupted.rho =
        interrupted.rmse = std::nan("");
    interrupted.status = CalibrationStatus::Interrupted;
    if (!check_quotes(in, weights, settings.objective, stop)) return interrupted;
    const std::size_t m = in.K.size();
    double weight_sum = weights.empty() ? static_cast<double>(m) : 0.0;
    for (double w : weights) weight_sum += w;
    require(weight_sum > 0, "heston_calibrate: the weights must not all be zero");
    require(std::isfinite(weight_sum), "heston_calibrate: the weights must have a finite sum");

    std::vector<double> lo(HESTON_LOWER_BOUNDS, HESTON_LOWER_BOUNDS + 5);
    std::vector<double> hi(HESTON_UPPER_BOUNDS, HESTON_UPPER_BOUNDS + 5);
    if (!settings.lower.empty() || !settings.upper.empty()) {
        require(settings.lower.size() == 5 && settings.upper.size() == 5,
                "heston_calibrate: bounds must be two sequences of 5 (V0, kappa, theta, sigma, rho)");
        lo = settings.lower;
        hi = settings.upper;
        require(lo[0] > 0 && lo[1] > 0 && lo[2] > 0 && lo[3] > 0 && lo[4] > -1 && hi[4] < 1,
                "heston_calibrate: bounds must keep V0, kappa, theta, sigma positive and |rho| < 1");
        for (int j = 0; j < 5; ++j)
            require(lo[j] <= hi[j] && !std::isnan(lo[j]) && !std::isnan(hi[j]),
                    "heston_calibrate: each lower bound must not exceed its upper bound");
    }
    std::vector<double> start;
    if (settings.x0.empty()) {
        start = default_start(in, stop);
        if (start.empty()) return interrupted;
        clamp_into_bounds(start, lo, hi);
    } else {
        start = checked_start(settings.x0, lo, hi,
                              "heston_calibrate: x0 must be (V0, kappa, theta, sigma, rho)",
                              "heston_calibrate: x0 must be finite and lie in the bounds");
    }
    // Held parameters take their value; the solver sees the free ones only.
    std::vector<int> free;
    for (int j = 0; j < 5; ++j) {
        const double v = settings.fixed[static_cast<std::size_t>(j)];
        if (std::isnan(v)) {
            free.push_back(j);
            continue;
        }
        if (!(std::isfinite(v) && v >= lo[j] && v <= hi[j]))
            throw std::invalid_argument(std::string("heston_calibrate: the fixed ") +
                                        PARAMETER_NAMES[j] + " = " + number(v) +
                                        " must be finite and lie in the bounds [" +
                                        number(lo[j]) + ", " + number(hi[j]) + "]");
        start[j] = v;
    }
    const std::size_t n = free.size();

    // Filled (and so first touched: a zero-fill of millions of quotes took a tenth of a second)
    // inside the loop that answers the stop token.
    std::vector<HestonSurfacePricer::Quote> quotes;
    std::vector<QuoteFrame> frames;
    std::vector<double> market_vol;
    quotes.reserve(m);
    frames.reserve(m);
    market_vol.reserve(m);
    for (std::size_t i = 0; i < m; ++i) {
        if (stop_at(i, stop)) return interrupted;
        quotes.push_back({in.K[i], in.T[i], in.r[i], in.q[i], in.payoff[i]});
        frames.push_back(frame_of(in, i));
        market_vol.push_back(black_volatility(frames[i], in.K[i], in.T[i], in.prices[i]));
    }
    const bool vol_objective = settings.objective == HestonObjective::ImpliedVolatility;
    const std::vector<double> sqrt_w = residual_scales(weights, m);
    const HestonSurfacePricer pricer(in.S, quotes, stop);
    if (stop.stop_requested()) return interrupted;

    // Left uninitialised: the pricer writes every quote's price (and gradient, when asked)
    // before it answers true, and nothing is read after a false; their pages are first touched
    // in its polled loop.
    const std::unique_ptr<double[]> model(new double[m]);
    const std::unique_ptr<double[]> gradient(new double[HESTON_PARAMETERS * m]);
    auto full_point = [&](const double* x) {
        std::vector<double> p = start;
        for (std::size_t j = 0; j < n; ++j) p[static_cast<std::size_t>(free[j])] = x[j];
        return p;
    };
    auto residuals = [&](const double* x, double* res, double* J) {
        const std::vector<double> p = full_point(x);
        // Interrupted inside a long evaluation: the point is rejected and the solver stops at
        // its next look at the token.
        if (!pricer.price({p[0], p[1], p[2], p[3], p[4]}, model.get(), J ? gradient.get() : nullptr,
                          stop))
            return false;
        for (std::size_t i = 0; i < m; ++i) {
            double scale = sqrt_w[i];
            if (vol_objective) {
                const QuoteFrame& f = frames[i];
                const double price = std::clamp(model[i], f.lower, f.upper);
                double v = ImpliedBlackVolatility(price / f.discount, f.forward, in.K[i], in.T[i], f.theta);
                if (!(v < DblMax()) || std::isnan(v)) return false;  // at the upper bound
                v = std::fmax(v, 0.0);
                res[i] = sqrt_w[i] * (v - market_vol[i]);
                const double vega = f.discount * Vega(f.forward, in.K[i],
                                                      std::fmax(v, HESTON_MIN_JACOBIAN_VOLATILITY),
                                                      in.T[i]);
                scale /= vega;
            } else {
                res[i] = sqrt_w[i] * (model[i] - in.prices[i]);
            }
            if (J)
                for (std::size_t j = 0; j < n; ++j)
                    J[n * i + j] = scale * gradient[HESTON_PARAMETERS * i + static_cast<std::size_t>(free[j])];
        }
        return true;
    };

    // Residuals at the pricer's own accuracy (HESTON_ROUNDING_RESIDUAL of the spot) are rounding
    // noise: a fit there has converged. In volatility that is the price noise over the quote's
    // vega, capped at HESTON_VOL_NOISE_CAP (a quote of tiny vega would otherwise make any fit
    // look like noise).
    std::vector<double> noise_sizes(m, in.S);
    if (vol_objective) {
        for (std::size_t i = 0; i < m; ++i) {
            const QuoteFrame& f = frames[i];
            const double vega = f.discount * Vega(f.forward, in.K[i],
                                                  std::fmax(market_vol[i], HESTON_MIN_JACOBIAN_VOLATILITY),
                                                  in.T[i]);
            const double size = in.S / vega;
            noise_sizes[i] = std::isfinite(size) ? std::fmin(size, HESTON_VOL_NOISE_CAP / HESTON_ROUNDING_RESIDUAL)
                                                 : HESTON_VOL_NOISE_CAP / HESTON_ROUNDING_RESIDUAL;
        }
    }
    const double noise = rounding_cost(noise_sizes, weights, HESTON_ROUNDING_RESIDUAL);
    HestonFit out{};
    std::vector<double> solution = start;
    if (n > 0) {
        std::vector<double> x, flo, fhi;
        for (int j : free) {
            x.push_back(start[j]);
            flo.push_back(lo[j]);
            fhi.push_back(hi[j]);
        }
        const LevenbergMarquardtResult fit =
            levenberg_marquardt(residuals, m, x, flo, fhi, solver_options(settings.options, noise), stop);
        solution = full_point(fit.x.data());
        out.iterations = fit.iterations;
        out.status = to_calibration_status(fit.status);
    } else {
        out.iterations = 0;
        out.status = CalibrationStatus::Converged;
    }
    out.V0 = solution[0];
    out.kappa = solution[1];
    out.theta = solution[2];
    out.sigma = solution[3];
    out.rho = solution[4];

    // Per-quote diagnostics at the solution, on the pricer's clamped prices.
    out.model_prices.assign(m, std::nan(""));
    out.errors.assign(m, std::nan(""));
    out.iv_errors.assign(m, std::nan(""));
    if (pricer.price({solution[0], solution[1], solution[2], solution[3], solution[4]}, model.get(),
                     nullptr, stop)) {
        for (std::size_t i = 0; i < m; ++i) {
            const double price = std::clamp(model[i], frames[i].lower, frames[i].upper);
            out.model_prices[i] = price;
            out.errors[i] = price - in.prices[i];
            out.iv_errors[i] =
                black_volatility(frames[i], in.K[i], in.T[i], price) - market_vol[i];
        }
    }
    out.price_rmse = weighted_rms(out.errors, weights);
    out.iv_rmse = weighted_rms(out.iv_errors, weights);
    out.rmse = vol_objective ? out.iv_rmse : out.price_rmse;
    const double vol_level = weighted_rms(market_vol, weights);
    out.poor_fit = out.iv_rmse > std::fmax(HESTON_POOR_FIT_VOL_ERROR,
                                           HESTON_POOR_FIT_RELATIVE_VOL_ERROR * vol_level);
    return out;
}

}  // namespace cpp_core
