// SABR calibration per expiry: Levenberg-Marquardt on the volatility errors with the exact
// Jacobian of Hagan's formula (sabr/detail/gradient.h).
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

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
    std::size_t atm = 0;  // the quote with the smallest |ln(K/F)|
    for (std::size_t i = 1; i < m; ++i)
        if (std::fabs(std::log(K[i] / F)) < std::fabs(std::log(K[atm] / F))) atm = i;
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

SabrCalibration sabr_calibrate(double F, const std::vector<double>& K, double T,
                               const std::vector<double>& vols, double beta,
                               const std::vector<double>& x0, const std::vector<double>& weights,
                               const CalibrationOptions& options, const StopToken& stop) {
    using namespace detail;
    require(finite_positive(F), "sabr_calibrate: F must be finite and positive");
    require(finite_positive(T), "sabr_calibrate: T must be finite and positive");
    require(beta >= 0 && beta <= 1, "sabr_calibrate: beta must lie in [0, 1]");
    const std::size_t m = K.size();
    if (vols.size() != m)
        throw std::invalid_argument("sabr_calibrate: K and vols must have the same length (" +
                                    std::to_string(m) + " and " + std::to_string(vols.size()) +
                                    ")");
    if (!weights.empty() && weights.size() != m)
        throw std::invalid_argument("sabr_calibrate: weights must have the length of K (" +
                                    std::to_string(m) + ")");
    require(m >= 3, "sabr_calibrate: at least 3 quotes are needed for alpha, rho and nu");
    double weight_sum = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        require(finite_positive(K[i]), "sabr_calibrate: strikes must be finite and positive");
        require(finite_positive(vols[i]),
                "sabr_calibrate: volatilities must be finite and positive");
        if (!weights.empty()) {
            require(std::isfinite(weights[i]) && weights[i] >= 0,
                    "sabr_calibrate: weights must be finite and non-negative");
            weight_sum += weights[i];
        }
    }
    if (weights.empty()) weight_sum = static_cast<double>(m);
    require(weight_sum > 0, "sabr_calibrate: the weights must not all be zero");
    require(std::isfinite(weight_sum), "sabr_calibrate: the weights must have a finite sum");

    const std::vector<double> lo{SABR_ALPHA_MIN, -SABR_RHO_LIMIT, 0.0};
    const std::vector<double> hi{INFINITY, SABR_RHO_LIMIT, SABR_NU_MAX};
    std::vector<double> start;
    if (x0.empty()) {
        start = sabr_default_start(F, K, vols, weights, beta);
        clamp_into_bounds(start, lo, hi);
    } else {
        start = checked_start(
            x0, lo, hi, "sabr_calibrate: x0 must be (alpha, rho, nu)",
            "sabr_calibrate: x0 must satisfy alpha > 0, |rho| <= 0.9999, 0 <= nu <= 100");
    }

    const std::vector<double> sqrt_w = residual_scales(weights, m);

    std::vector<SabrQuoteTerms> terms(m);
    for (std::size_t i = 0; i < m; ++i) terms[i] = sabr_quote_terms(F, K[i], T, beta);
    auto residuals = [&](const double* x, double* r, double* J) {
        for (std::size_t i = 0; i < m; ++i) {
            const SabrVolGradient g = sabr_implied_vol_gradient(terms[i], x[0], x[1], x[2]);
            r[i] = sqrt_w[i] * (g.vol - vols[i]);
            if (J) {
                J[3 * i] = sqrt_w[i] * g.d_alpha;
                J[3 * i + 1] = sqrt_w[i] * g.d_rho;
                J[3 * i + 2] = sqrt_w[i] * g.d_nu;
            }
        }
        return true;
    };
    const LevenbergMarquardtResult fit =
        levenberg_marquardt(residuals, m, start, lo, hi, solver_options(options), stop);
    return {fit.x[0], fit.x[1], fit.x[2], weighted_rmse(fit.cost, weight_sum), fit.iterations,
            to_calibration_status(fit.status)};
}

}  // namespace cpp_core
