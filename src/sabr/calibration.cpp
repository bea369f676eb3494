// SABR calibration per expiry: Levenberg-Marquardt on the volatility errors with the exact
// Jacobian of Hagan's formula (sabr/detail/gradient.h).
#include <algorithm>
#include <cmath>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include "black.h"
#include "sabr.h"
#include "sabr/detail/gradient.h"
#include "solvers/detail/calibration_support.h"
#include "solvers/detail/levenberg_marquardt.h"

namespace cpp_core {

namespace {

// The smile-shape start keeps clear of the bounds, where the fit could otherwise stall.
constexpr double SABR_START_RHO_LIMIT = 0.9;
constexpr double SABR_START_NU_MIN = 0.01;
constexpr double SABR_START_NU_MAX = 5.0;

// Quotes evaluated between two looks at the stop token (about a millisecond).
constexpr std::size_t SABR_QUOTES_PER_POLL = 4096;

// Restart grid: rho and nu of the starts tried when the first fit does not converge or misses
// the smile (rho = +-0.9 for the strong skews of long maturities).
constexpr double SABR_RESTART_RHO[] = {0.0, -0.5, 0.5, -0.9, 0.9};
constexpr double SABR_RESTART_NU[] = {0.1, 0.5, 1.5};
static_assert(1 + std::size(SABR_RESTART_RHO) * std::size(SABR_RESTART_NU) == SABR_MAX_STARTS,
              "the restart grid and SABR_MAX_STARTS agree");

// The quote nearest the money (smallest |ln(K/F)|).
std::size_t nearest_the_money(double F, const std::vector<double>& K) {
    std::size_t atm = 0;
    for (std::size_t i = 1; i < K.size(); ++i)
        if (std::fabs(std::log(K[i] / F)) < std::fabs(std::log(K[atm] / F))) atm = i;
    return atm;
}

// A start near the solution from the shape of the smile. Hagan et al. (2002, eq. A.69) expand
// the volatility in x = ln(K/F) as
//     sigma(x) = s0 [1 - (1 - beta - rho l) x / 2 + ((1 - beta)^2 + (2 - 3 rho^2) l^2) x^2 / 12],
// with s0 = alpha / F^(1-beta) and l = nu / s0. A weighted quadratic fit a + b x + c x^2 of the
// quotes gives s0 = a, rho l = 2b/a + 1 - beta and l^2 = (12c/a - (1-beta)^2 + 3 (rho l)^2) / 2.
// When the quotes do not determine the quadratic (or l^2 <= 0) rho = 0 and nu = SABR_DEFAULT_NU,
// with alpha from the quote nearest the money.
std::vector<double> sabr_default_start(double F, const std::vector<double>& K,
                                       const std::vector<double>& vols,
                                       const std::vector<double>& weights, double beta) {
    const std::size_t m = K.size();
    const std::size_t atm = nearest_the_money(F, K);
    const double Fb = std::pow(F, 1 - beta);
    std::vector<double> start{vols[atm] * Fb, 0.0, SABR_DEFAULT_NU};

    double M[3][3] = {}, y[3] = {};
    for (std::size_t i = 0; i < m; ++i) {
        const double w = weights.empty() ? 1.0 : weights[i];
        const double x = std::log(K[i] / F);
        const double basis[3] = {1.0, x, x * x};
        for (int a = 0; a < 3; ++a) {
            y[a] += w * basis[a] * vols[i];
            for (int b = 0; b < 3; ++b) M[a][b] += w * basis[a] * basis[b];
        }
    }
    auto det3 = [](const double A[3][3]) {
        return A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) -
               A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
               A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
    };
    const double det = det3(M);
    if (!(std::fabs(det) > 1e-14 * M[0][0] * M[1][1] * M[2][2])) return start;
    double coef[3];
    for (int c = 0; c < 3; ++c) {  // Cramer's rule
        double A[3][3];
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) A[a][b] = b == c ? y[a] : M[a][b];
        coef[c] = det3(A) / det;
    }
    const double s0 = coef[0], one_minus_beta = 1 - beta;
    if (!(s0 > 0)) return start;
    const double rho_l = 2 * coef[1] / s0 + one_minus_beta;
    const double l2 = (12 * coef[2] / s0 - one_minus_beta * one_minus_beta + 3 * rho_l * rho_l) / 2;
    if (!(l2 > 0) || !std::isfinite(l2)) return start;
    const double l = std::sqrt(l2);
    start[0] = s0 * Fb;
    start[1] = std::clamp(rho_l / l, -SABR_START_RHO_LIMIT, SABR_START_RHO_LIMIT);
    start[2] = std::clamp(l * s0, SABR_START_NU_MIN, SABR_START_NU_MAX);
    return start;
}

}  // namespace

namespace {

constexpr const char* SABR_PARAMETER_NAMES[3] = {"alpha", "rho", "nu"};

// "name[i] = value", naming the first offending quote in an error message.
std::string quote_text(const char* name, std::size_t i, double value) {
    std::ostringstream out;
    out << name << '[' << i << "] = " << value;
    return out.str();
}

std::string number_text(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

}  // namespace

SabrCalibration sabr_calibrate(double F_in, const std::vector<double>& K_in, double T,
                               const std::vector<double>& vols, double beta,
                               const std::vector<double>& x0, const std::vector<double>& weights_in,
                               const CalibrationOptions& options, const StopToken& stop,
                               const SabrFitSettings& settings) {
    using namespace detail;
    const double shift = settings.shift;
    require(std::isfinite(shift), "sabr_calibrate: shift must be finite");
    // Hagan's formula applies to the shifted forward and strikes from here on.
    const double F = F_in + shift;
    require(finite_positive(F), shift == 0 ? "sabr_calibrate: F must be finite and positive"
                                           : "sabr_calibrate: F + shift must be finite and positive");
    require(finite_positive(T), "sabr_calibrate: T must be finite and positive");
    require(beta >= 0 && beta <= 1, "sabr_calibrate: beta must lie in [0, 1]");
    const std::size_t m = K_in.size();
    if (vols.size() != m)
        throw std::invalid_argument("sabr_calibrate: K and vols must have the same length (" +
                                    std::to_string(m) + " and " + std::to_string(vols.size()) +
                                    ")");
    if (!weights_in.empty() && weights_in.size() != m)
        throw std::invalid_argument("sabr_calibrate: weights must have the length of K (" +
                                    std::to_string(m) + ")");

    const std::vector<double> lo_all{SABR_ALPHA_MIN, -SABR_RHO_LIMIT, 0.0};
    const std::vector<double> hi_all{INFINITY, SABR_RHO_LIMIT, SABR_NU_MAX};
    std::vector<std::size_t> free_index;  // the fitted parameters, in the order alpha, rho, nu
    for (std::size_t j = 0; j < 3; ++j) {
        const double v = settings.fixed[j];
        if (std::isnan(v)) {
            free_index.push_back(j);
        } else if (!(v >= lo_all[j] && v <= hi_all[j])) {
            throw std::invalid_argument(std::string("sabr_calibrate: fixed ") +
                                        SABR_PARAMETER_NAMES[j] + " = " + number_text(v) +
                                        " is outside its bounds (alpha > 0, |rho| <= 0.9999, "
                                        "0 <= nu <= 100)");
        }
    }
    const std::size_t n_free = free_index.size();
    if (n_free == 3) {
        require(m >= 3, "sabr_calibrate: at least 3 quotes are needed for alpha, rho and nu");
    } else if (m < std::max<std::size_t>(n_free, 1)) {
        throw std::invalid_argument("sabr_calibrate: at least " +
                                    std::to_string(std::max<std::size_t>(n_free, 1)) +
                                    " quotes are needed for the free parameters");
    }

    SabrCalibration interrupted{};
    interrupted.alpha = interrupted.rho = interrupted.nu = interrupted.rmse = NAN;
    interrupted.status = CalibrationStatus::Interrupted;
    std::vector<double> K(m);
    double weight_sum = 0.0;
    bool all_look_like_percent = m > 0;
    for (std::size_t i = 0; i < m; ++i) {
        if (i % SABR_QUOTES_PER_POLL == 0 && stop.stop_requested()) return interrupted;
        K[i] = K_in[i] + shift;
        if (!finite_positive(K[i]))
            throw std::invalid_argument(
                "sabr_calibrate: strikes must be finite and positive" +
                std::string(shift == 0 ? "" : " after the shift") + ": " +
                quote_text("K", i, K_in[i]));
        if (!finite_positive(vols[i]))
            throw std::invalid_argument("sabr_calibrate: volatilities must be finite and positive: " +
                                        quote_text("vols", i, vols[i]));
        all_look_like_percent = all_look_like_percent && vols[i] > SABR_PERCENT_VOL_LEVEL;
        if (!weights_in.empty()) {
            require(std::isfinite(weights_in[i]) && weights_in[i] >= 0,
                    "sabr_calibrate: weights must be finite and non-negative");
            weight_sum += weights_in[i];
        }
    }
    if (all_look_like_percent && F > SABR_PERCENT_MIN_FORWARD)
        throw std::invalid_argument(
            "sabr_calibrate: every volatility is above 5 (" + quote_text("vols", 0, vols[0]) +
            ") with a forward of " + number_text(F) +
            ": they look like percentages; pass volatilities as decimals (0.25 for 25%)");
    if (weights_in.empty()) weight_sum = static_cast<double>(m);
    require(weight_sum > 0, "sabr_calibrate: the weights must not all be zero");
    require(std::isfinite(weight_sum), "sabr_calibrate: the weights must have a finite sum");

    // Vega weights (QuantLib's vegaWeighted): w_i vega_i / sum_j vega_j, vega at the market vol.
    std::vector<double> weights = weights_in;
    if (settings.vega_weighted) {
        std::vector<double> vega(m);
        double vega_sum = 0.0;
        for (std::size_t i = 0; i < m; ++i) {
            vega[i] = Vega(F, K[i], vols[i], T);
            vega_sum += vega[i];
        }
        require(vega_sum > 0, "sabr_calibrate: every quote has zero vega, nothing to weight by");
        weights.assign(m, 1.0);
        weight_sum = 0.0;
        for (std::size_t i = 0; i < m; ++i) {
            weights[i] = (weights_in.empty() ? 1.0 : weights_in[i]) * (vega[i] / vega_sum);
            weight_sum += weights[i];
        }
        require(weight_sum > 0, "sabr_calibrate: the weights times the vegas must not all be zero");
    }

    std::vector<double> full;  // alpha, rho, nu
    if (x0.empty()) {
        full = sabr_default_start(F, K, vols, weights, beta);
        clamp_into_bounds(full, lo_all, hi_all);
    } else {
        require(x0.size() == 3, "sabr_calibrate: x0 must be (alpha, rho, nu)");
        full = x0;
        for (std::size_t j : free_index)
            require(std::isfinite(x0[j]) && x0[j] >= lo_all[j] && x0[j] <= hi_all[j],
                    "sabr_calibrate: x0 must satisfy alpha > 0, |rho| <= 0.9999, 0 <= nu <= 100");
    }
    for (std::size_t j = 0; j < 3; ++j)
        if (!std::isnan(settings.fixed[j])) full[j] = settings.fixed[j];

    const std::vector<double> sqrt_w = residual_scales(weights, m);
    // The smile's level, the weighted mean volatility: the scale of a poor fit.
    double weighted_vol_sum = 0.0;
    for (std::size_t i = 0; i < m; ++i) weighted_vol_sum += (weights.empty() ? 1.0 : weights[i]) * vols[i];
    const double poor_fit_rmse = SABR_POOR_FIT_RELATIVE_RMSE * (weighted_vol_sum / weight_sum);

    std::vector<SabrQuoteTerms> terms;
    terms.reserve(m);  // filled (and so touched) inside the polled loop
    for (std::size_t i = 0; i < m; ++i) {
        if (i % SABR_QUOTES_PER_POLL == 0 && stop.stop_requested()) return interrupted;
        terms.push_back(sabr_quote_terms(F, K[i], T, beta));
    }
    // The solver sees the free parameters only; the fixed ones stay in `point`.
    std::vector<double> point = full;
    auto residuals = [&](const double* x, double* r, double* J) {
        for (std::size_t j = 0; j < n_free; ++j) point[free_index[j]] = x[j];
        for (std::size_t i = 0; i < m; ++i) {
            // Millions of quotes take a second an evaluation: asked inside, the token is seen
            // within milliseconds (the point is then rejected and the solver stops).
            if (i % SABR_QUOTES_PER_POLL == 0 && i > 0 && stop.stop_requested()) return false;
            const SabrVolGradient g = sabr_implied_vol_gradient(terms[i], point[0], point[1], point[2]);
            r[i] = sqrt_w[i] * (g.vol - vols[i]);
            if (J) {
                const double d[3] = {g.d_alpha, g.d_rho, g.d_nu};
                for (std::size_t j = 0; j < n_free; ++j) J[n_free * i + j] = sqrt_w[i] * d[free_index[j]];
            }
        }
        return true;
    };
    SabrCalibration out{};
    if (n_free == 0) {
        std::vector<double> r(m);
        residuals(nullptr, r.data(), nullptr);
        double cost = 0.0;
        for (double e : r) cost += 0.5 * e * e;
        out.rmse = weighted_rmse(cost, weight_sum);
        out.iterations = 0;
        out.status = CalibrationStatus::Converged;
    } else {
        std::vector<double> start, lo, hi;
        for (std::size_t j : free_index) {
            start.push_back(full[j]);
            lo.push_back(lo_all[j]);
            hi.push_back(hi_all[j]);
        }
        const LevenbergMarquardtOptions lm =
            solver_options(options, rounding_cost(vols, weights, SABR_ROUNDING_RESIDUAL));
        LevenbergMarquardtResult fit = levenberg_marquardt(residuals, m, start, lo, hi, lm, stop);
        // One start is not always enough: Hagan's formula has plateaus (the volatility floor, rho
        // without effect at nu = 0) and a fit can end on one far from the optimum, or in a local
        // minimum that misses the smile (long maturities with strong skew and vol of vol: from
        // rho = 0 the fit settles at rho near 0 or +1, missing by 15-30%). Then the fit is
        // restarted from a grid of shapes around the at-the-money level (the fixed parameters
        // kept), and the lowest cost wins. (Not after the iteration limit: that is the caller's
        // budget, spent.)
        const bool missed = fit.status == LevenbergMarquardtStatus::Converged &&
                            !(weighted_rmse(fit.cost, weight_sum) <= poor_fit_rmse);
        if (fit.status == LevenbergMarquardtStatus::NoProgress ||
            fit.status == LevenbergMarquardtStatus::Flat ||
            fit.status == LevenbergMarquardtStatus::NotFinite || missed) {
            // alpha = vol F^(1-beta) from the quote nearest the money (Hagan's leading order).
            const double atm_alpha = vols[nearest_the_money(F, K)] * std::pow(F, 1 - beta);
            for (double rho : SABR_RESTART_RHO) {
                for (double nu : SABR_RESTART_NU) {
                    if (stop.stop_requested()) break;
                    const double shape[3] = {atm_alpha, rho, nu};
                    std::vector<double> restart;
                    for (std::size_t j : free_index) restart.push_back(shape[j]);
                    clamp_into_bounds(restart, lo, hi);
                    // Each start has the caller's iteration budget; the count reported sums them.
                    LevenbergMarquardtResult again =
                        levenberg_marquardt(residuals, m, restart, lo, hi, lm, stop);
                    const bool better = again.status == LevenbergMarquardtStatus::Converged
                                            ? (fit.status != LevenbergMarquardtStatus::Converged ||
                                               again.cost < fit.cost)
                                            : (fit.status != LevenbergMarquardtStatus::Converged &&
                                               again.cost < fit.cost);
                    if (better || std::isnan(fit.cost)) {
                        again.iterations += fit.iterations;
                        fit = std::move(again);
                    } else {
                        fit.iterations += again.iterations;
                    }
                }
            }
        }
        for (std::size_t j = 0; j < n_free; ++j) point[free_index[j]] = fit.x[j];
        out.rmse = weighted_rmse(fit.cost, weight_sum);
        out.iterations = fit.iterations;
        out.status = to_calibration_status(fit.status);
    }
    out.alpha = point[0];
    out.rho = point[1];
    out.nu = point[2];
    out.model_vols.resize(m);
    out.errors.resize(m);
    for (std::size_t i = 0; i < m; ++i) {
        // The formula's value, bit for bit sabr_implied_vol_hagan's.
        out.model_vols[i] = sabr_implied_vol_gradient(terms[i], out.alpha, out.rho, out.nu).vol;
        out.errors[i] = out.model_vols[i] - vols[i];
    }
    out.poor_fit = !(out.rmse <= poor_fit_rmse);
    return out;
}

}  // namespace cpp_core
