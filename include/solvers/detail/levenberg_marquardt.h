// A small box-constrained Levenberg-Marquardt solver for least-squares calibrations with a few
// parameters (SABR: 3, Heston: 5) and an analytic Jacobian.
//
// Minimises F(x) = 1/2 sum_i r_i(x)^2 over lo <= x <= hi. Each iteration solves the damped normal
// equations (J'J + mu D) h = -J'r for the free parameters, where D is the diagonal scaling of
// Moré (1978): the largest diag(J'J) seen so far, so that the step does not depend on the units
// of the parameters. The damping mu follows Madsen, Nielsen and Tingleff, "Methods for non-linear
// least squares problems" (2004), eq. (2.21) and Algorithm 3.16: start from
// tau * max diag(J'J), after an accepted step multiply by max(1/10, 1 - (2 rho - 1)^3) where rho
// is the gain ratio, after a rejected step multiply by nu and double nu. (Their floor is 1/3; 1/10,
// Marquardt's own factor, lets the damping fall faster once steps are good: a SABR fit from
// rho = 0 takes 7 iterations instead of 9, with no fit lost on 300 seeded smiles.)
//
// Bounds: a parameter that sits on a bound with the gradient pushing it outwards is held fixed
// for the iteration (the active set), the others take the damped step; a step that would cross a
// bound is shortened to 0.9 of the way to it (the whole step, as in the step-back of interior
// trust-region methods, Coleman and Li 1996), and a parameter that comes within 1e-10 of its bound
// is put on it. The gain ratio compares the actual decrease with the decrease the linear model
// predicts for the step taken, so a step spoiled by the bounds is simply rejected and the damping
// grows. Every iterate lies inside the box.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "stop_token.h"

namespace cpp_core::detail {

// The largest number of parameters the solver handles (fixed-size normal equations).
constexpr int LM_MAX_PARAMETERS = 8;

// Evaluates the residuals r (length m) at x (length n) and, when J is not null, the Jacobian
// dr_i/dx_j in row-major order (m rows of n). Returns false when a residual is not finite: the
// solver then treats the trial point as infeasible (rejects it, or stops if it is the start).
using ResidualFunction = std::function<bool(const double* x, double* r, double* J)>;

struct LevenbergMarquardtOptions {
    int max_iterations = 200;
    // Stop when max_j |(J'r)_j| / (||J_j|| ||r||) <= this over the free parameters: the cosine
    // of the angle between the residual and each Jacobian column (MINPACK's gtol, scale-free).
    double gradient_tolerance = 1e-12;
    double step_tolerance = 1e-12;      // stop when ||h|| <= step_tolerance (||x|| + step_tolerance)
    double residual_tolerance = 0.0;    // stop when 1/2 ||r||^2 <= this
    double initial_damping = 1e-3;      // tau of Madsen, Nielsen and Tingleff
};

enum class LevenbergMarquardtStatus {
    Converged,       // gradient, step or residual below its tolerance
    MaxIterations,   // the iteration limit was reached first
    NoProgress,      // the damping grew without bound: no step decreases the cost
    NotFinite,       // the residuals are not finite at the start point
    Interrupted,     // the stop token asked to stop; the result holds the last accepted iterate
};

struct LevenbergMarquardtResult {
    std::vector<double> x;
    double cost = 0.0;  // 1/2 sum r_i^2 at x
    int iterations = 0;
    int evaluations = 0;
    LevenbergMarquardtStatus status = LevenbergMarquardtStatus::Converged;
};

// x0 is projected onto [lo, hi] first. n <= LM_MAX_PARAMETERS, lo <= hi componentwise (either may
// be infinite). The stop token is asked between iterations.
LevenbergMarquardtResult levenberg_marquardt(const ResidualFunction& f, std::size_t m,
                                             std::vector<double> x0,
                                             const std::vector<double>& lo,
                                             const std::vector<double>& hi,
                                             const LevenbergMarquardtOptions& options = {},
                                             const StopToken& stop = {});

}  // namespace cpp_core::detail
