// Pieces the SABR and Heston calibrations share.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "solvers.h"
#include "solvers/detail/levenberg_marquardt.h"

namespace cpp_core::detail {

// The solver's status as the calibration reports it (a start point where the model is not finite
// is reported as no progress).
CalibrationStatus to_calibration_status(LevenbergMarquardtStatus s);

inline bool finite_positive(double x) { return std::isfinite(x) && x > 0; }

// (A C string, so that a check that passes builds no message.)
inline void require(bool ok, const char* message) {
    if (!ok) throw std::invalid_argument(message);
}

// Moves a default start point into the box [lo, hi], coordinate by coordinate.
inline void clamp_into_bounds(std::vector<double>& x, const std::vector<double>& lo,
                              const std::vector<double>& hi) {
    for (std::size_t j = 0; j < x.size(); ++j) x[j] = std::clamp(x[j], lo[j], hi[j]);
}

// A caller's start point x0: one finite value per bound, inside [lo, hi] (it is not clamped, so
// that a start the caller chose is never silently moved).
inline std::vector<double> checked_start(const std::vector<double>& x0,
                                         const std::vector<double>& lo,
                                         const std::vector<double>& hi,
                                         const char* size_message, const char* bounds_message) {
    require(x0.size() == lo.size(), size_message);
    for (std::size_t j = 0; j < x0.size(); ++j)
        require(std::isfinite(x0[j]) && x0[j] >= lo[j] && x0[j] <= hi[j], bounds_message);
    return x0;
}

// The factors sqrt(w_i) that scale the residuals, so that the least-squares objective is the
// weighted sum of squared errors; all ones when no weights are given.
inline std::vector<double> residual_scales(const std::vector<double>& weights, std::size_t m) {
    std::vector<double> sqrt_w(m, 1.0);
    if (!weights.empty())
        for (std::size_t i = 0; i < m; ++i) sqrt_w[i] = std::sqrt(weights[i]);
    return sqrt_w;
}

// The solver's options for a calibration's (its other settings keep their defaults).
inline LevenbergMarquardtOptions solver_options(const CalibrationOptions& options) {
    LevenbergMarquardtOptions lm;
    lm.max_iterations = options.max_iterations;
    lm.gradient_tolerance = options.gradient_tolerance;
    lm.step_tolerance = options.step_tolerance;
    return lm;
}

// The weighted root-mean-square error sqrt(sum w_i e_i^2 / sum w_i) from the solver's cost
// 1/2 sum (sqrt(w_i) e_i)^2.
inline double weighted_rmse(double cost, double weight_sum) {
    return std::sqrt(2 * cost / weight_sum);
}

}  // namespace cpp_core::detail
