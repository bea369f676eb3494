// The bounded Levenberg-Marquardt solver of the calibrations, on Rosenbrock's function.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "solvers/detail/levenberg_marquardt.h"
#include "stop_token.h"

using namespace cpp_core;
using namespace cpp_core::detail;

namespace {

// Residuals of Rosenbrock's function, r = (10 (x1 - x0^2), 1 - x0): minimum at (1, 1).
bool rosenbrock(const double* x, double* r, double* J) {
    r[0] = 10 * (x[1] - x[0] * x[0]);
    r[1] = 1 - x[0];
    // The Jacobian is stored row by row, J[2 * i + j] = dr_i/dx_j, and is skipped when J is null,
    // so a call can ask for the residuals alone.
    if (J) {
        J[0] = -20 * x[0];
        J[1] = 10;
        J[2] = -1;
        J[3] = 0;
    }
    return true;
}

}  // namespace

TEST(LevenbergMarquardt, SolvesRosenbrockInsideAndStopsOnABound) {
    const double inf = std::numeric_limits<double>::infinity();
    // At this start the residuals are (10 * (1 - 1.44), 1 + 1.2) = (-4.4, 2.2); infinite bounds
    // leave both coordinates free.
    LevenbergMarquardtResult free_fit =
        levenberg_marquardt(rosenbrock, 2, {-1.2, 1.0}, {-inf, -inf}, {inf, inf});
    EXPECT_EQ(free_fit.status, LevenbergMarquardtStatus::Converged);
    EXPECT_NEAR(free_fit.x[0], 1.0, 1e-10);
    EXPECT_NEAR(free_fit.x[1], 1.0, 1e-10);

    // With x0 <= 0.5 the constrained minimum is x0 = 0.5, x1 = 0.25 on the bound.
    LevenbergMarquardtResult bounded =
        levenberg_marquardt(rosenbrock, 2, {-1.2, 1.0}, {-2.0, -2.0}, {0.5, 2.0});
    EXPECT_EQ(bounded.status, LevenbergMarquardtStatus::Converged);
    // Exact equality requires x0 to land on the bound itself; x1 is interior, so it gets a
    // tolerance. There r = (0, 0.5), so convergence does not mean zero residuals.
    EXPECT_EQ(bounded.x[0], 0.5);
    EXPECT_NEAR(bounded.x[1], 0.25, 1e-10);
}

TEST(LevenbergMarquardt, StopTokenAndNonFiniteStart) {
    const double inf = std::numeric_limits<double>::infinity();
    int polls = 0;
    // The counter lives in polls, reached through the void pointer. Polls one and two return false
    // and the third returns true, hence two iterations below.
    StopToken stop{[](void* n) { return ++*static_cast<int*>(n) > 2; }, &polls};
    LevenbergMarquardtResult r =
        levenberg_marquardt(rosenbrock, 2, {-1.2, 1.0}, {-inf, -inf}, {inf, inf}, {}, stop);
    EXPECT_EQ(r.status, LevenbergMarquardtStatus::Interrupted);
    EXPECT_EQ(r.iterations, 2);

    // Returns true despite the NaN, so the status must come from the residual's value; J is left
    // unwritten.
    auto nan_at_start = [](const double*, double* res, double*) {
        res[0] = std::numeric_limits<double>::quiet_NaN();
        return true;
    };
    EXPECT_EQ(levenberg_marquardt(nan_at_start, 1, {1.0}, {0.0}, {2.0}).status,
              LevenbergMarquardtStatus::NotFinite);
}
