// The pieces of the calibrations: the exact derivatives (against central differences of the very
// functions they differentiate) and the bounded Levenberg-Marquardt solver.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <vector>

#include "heston/detail/cf_gradient.h"
#include "heston/detail/surface_pricer.h"
#include "optimization.h"
#include "sabr/detail/gradient.h"
#include "solvers/detail/levenberg_marquardt.h"

using namespace cpp_core;
using namespace cpp_core::detail;

namespace {

// Central difference with step h relative to |x| (at least h).
template <class F>
double central(F f, double x, double h) {
    // For |x| <= 1 the step is h itself; beyond that it grows with x, so with h = 1e-6 a point at
    // 25 moves by 2.5e-5 and one at 0.03 by 1e-6.
    const double dx = h * std::max(1.0, std::fabs(x));
    return (f(x + dx) - f(x - dx)) / (2 * dx);
}

}  // namespace

TEST(SabrGradient, ValueIsTheScalarFormulaToTheBit) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // General, at the money (|F-K| < SABR_ATM_DISTANCE), z below SABR_SMALL_Z (nu = 0), rho
    // clamped and NaN, the 1e-4 floor, the 0.0 sentinel.
    struct Case { double F, K, T, alpha, beta, rho, nu; };
    // The last two rows reach the floor with alpha = 1e-7 and the sentinel with alpha = -1.
    for (const Case& c : {Case{0.03, 0.025, 2, 0.03, 0.5, -0.2, 0.5},
                          Case{100, 100 + 0.5 * SABR_ATM_DISTANCE, 1, 0.2, 0.5, -0.3, 0.4},
                          Case{100, 80, 1, 0.2, 1.0, 0.3, 0.0},
                          Case{1, 1.3, 3, 0.1, 0.3, 1.5, 1.0},
                          Case{1, 0.7, 3, 0.1, 0.3, nan, 1.0},
                          Case{1, 1.2, 1, 1e-7, 1.0, 0.0, 0.0},
                          Case{1, 5.0, 1, -1.0, 1.0, 0.0, 0.1}}) {
        const double v = sabr_implied_vol_hagan(c.F, c.K, c.T, c.alpha, c.beta, c.rho, c.nu);
        const SabrVolGradient g =
            sabr_implied_vol_gradient(c.F, c.K, c.T, c.alpha, c.beta, c.rho, c.nu);
        // Comparing bytes is stricter than ==: it tells -0.0 from 0.0, and it lets a NaN match a
        // NaN with the same bits.
        EXPECT_EQ(std::memcmp(&v, &g.vol, sizeof v), 0) << c.F << ' ' << c.K << ' ' << c.rho;
    }
}

TEST(SabrGradient, DerivativesMatchCentralDifferences) {
    struct Case { double F, K, T, alpha, beta, rho, nu; };
    for (const Case& c : {Case{0.03, 0.025, 2, 0.03, 0.5, -0.2, 0.5},
                          Case{0.03, 0.045, 0.1, 0.01, 0.3, 0.9, 2.0},
                          Case{100, 60, 5, 25.0, 0.0, 0.4, 0.3},
                          Case{100, 140, 0.25, 0.3, 1.0, -0.6, 1.2},
                          Case{100, 100, 1, 0.2, 0.5, -0.3, 0.4}}) {  // at the money
        const SabrVolGradient g =
            sabr_implied_vol_gradient(c.F, c.K, c.T, c.alpha, c.beta, c.rho, c.nu);
        // F, K, T and beta stay fixed by capture; only alpha, rho and nu have derivatives to
        // check.
        auto vol = [&](double a, double r, double n) {
            return sabr_implied_vol_hagan(c.F, c.K, c.T, a, c.beta, r, n);
        };
        // For a smooth function of order 1, truncation is about h^2 = 1e-12 and rounding about
        // 1e-16 / h = 1e-10, both well under the 1e-7 tolerance.
        const double h = 1e-6;
        // The tolerance is absolute for small derivatives and relative for large ones: 1e-7 at 0,
        // 1e-6 at 9.
        EXPECT_NEAR(g.d_alpha, central([&](double a) { return vol(a, c.rho, c.nu); }, c.alpha, h),
                    1e-7 * (1 + std::fabs(g.d_alpha)));
        EXPECT_NEAR(g.d_rho, central([&](double r) { return vol(c.alpha, r, c.nu); }, c.rho, h),
                    1e-7 * (1 + std::fabs(g.d_rho)));
        EXPECT_NEAR(g.d_nu, central([&](double n) { return vol(c.alpha, c.rho, n); }, c.nu, h),
                    1e-7 * (1 + std::fabs(g.d_nu)));
    }
    // Beyond the clamp rho has no effect, and at the floor nothing has.
    EXPECT_EQ(sabr_implied_vol_gradient(1, 1.2, 1, 0.1, 0.5, 1.2, 0.5).d_rho, 0.0);
    // With beta = 1 and nu = 0 the formula reduces to alpha, here 1e-7, which lies below the
    // floor. The result is then a constant, so its derivative must be exactly zero.
    const SabrVolGradient floor = sabr_implied_vol_gradient(1, 1.2, 1, 1e-7, 1.0, 0.0, 0.0);
    EXPECT_EQ(floor.vol, SABR_VOL_FLOOR);
    EXPECT_EQ(floor.d_alpha, 0.0);
}

TEST(HestonGradient, CharacteristicFunctionGradientMatchesCentralDifferences) {
    struct Case { double u_re, u_im, T; HestonParameters p; };
    // Braces hold V0, kappa, theta, sigma, rho. In the third row kappa = 0.05 is below rho sigma =
    // 0.9 * 1.5 = 1.35.
    for (const Case& c : {Case{0.3, -0.5, 1.0, {0.04, 1.5, 0.06, 0.5, -0.7}},
                          Case{7.0, -0.5, 0.1, {0.09, 3.0, 0.04, 0.8, -0.4}},
                          Case{2.0, -1.0, 10.0, {0.02, 0.05, 0.09, 1.5, 0.9}},  // kappa < rho sigma
                          Case{25.0, 0.0, 0.5, {0.0625, 5.0, 0.05, 0.3, 0.3}}}) {
        const complex u(c.u_re, c.u_im);
        const CfWithGradient g = heston_log_return_cf_gradient(u, c.T, c.p);
        for (int j = 0; j < HESTON_PARAMETERS; ++j) {
            HestonParameters up = c.p, dn = c.p;
            // Stepping j doubles from V0 selects the parameter, so the fields must stay
            // consecutive doubles in the same order as gradient[j].
            double* pu = &up.V0 + j;
            double* pd = &dn.V0 + j;
            // h is taken from the unbumped value and shared by both sides, which keeps the
            // difference centred.
            const double h = 1e-6 * std::max(1.0, std::fabs(*pu));
            *pu += h;
            *pd -= h;
            // The differences use this function's own value; the comparison with the pricer's
            // function below ties that value to the one being priced.
            const complex fd = (heston_log_return_cf_gradient(u, c.T, up).value -
                                heston_log_return_cf_gradient(u, c.T, dn).value) / (2 * h);
            // Relative to the gradient, with 1e-3 added so that a component near zero still has a
            // tolerance of 1e-10.
            EXPECT_LT(std::abs(g.gradient[j] - fd), 1e-7 * (1e-3 + std::abs(g.gradient[j])))
                << "parameter " << j << " at u = " << c.u_re;
        }
        // The value is the pricer's characteristic function of ln(S_T / F).
        const complex ref = heston_log_forward_cf(u, c.T, c.p);
        EXPECT_LT(std::abs(g.value - ref), 1e-13 * (1 + std::abs(ref)));
    }
}

TEST(HestonGradient, SurfacePriceGradientMatchesCentralDifferences) {
    // K and T pair up by index: six quotes, two strikes at each of three maturities.
    const std::vector<double> K{60, 90, 100, 115, 180, 100};
    const std::vector<double> T{0.1, 0.1, 1.0, 1.0, 3.0, 3.0};
    const HestonSurfacePricer pricer(100.0, 0.02, K, T);
    const HestonParameters p{0.05, 2.0, 0.07, 0.6, -0.6};
    // grad holds five entries per quote, one quote after another: parameter 3 of quote 2 is at 5 *
    // 2 + 3 = 13.
    std::vector<double> price(K.size()), grad(5 * K.size()), up(K.size()), dn(K.size());
    pricer.price(p, price.data(), grad.data());
    for (int j = 0; j < HESTON_PARAMETERS; ++j) {
        HestonParameters pu = p, pd = p;
        // The 0.1 minimum keeps the step from shrinking with small parameters: V0 = 0.05 moves by
        // 1e-6, kappa = 2 by 2e-5.
        const double h = 1e-5 * std::max(0.1, std::fabs((&p.V0)[j]));
        (&pu.V0)[j] += h;
        (&pd.V0)[j] -= h;
        // A null gradient pointer asks for prices alone, which is all the differences need.
        pricer.price(pu, up.data(), nullptr);
        pricer.price(pd, dn.data(), nullptr);
        for (std::size_t i = 0; i < K.size(); ++i) {
            const double fd = (up[i] - dn[i]) / (2 * h);
            EXPECT_NEAR(grad[5 * i + j], fd, 1e-6 * (1 + std::fabs(fd)))
                << "quote " << i << " parameter " << j;
        }
    }
    // The prices the calibration fits are the library's Heston prices.
    for (std::size_t i = 0; i < K.size(); ++i)
        EXPECT_EQ(price[i], heston_call_price_cpp(100.0, K[i], T[i], 0.02, p.V0, p.kappa, p.theta,
                                                  p.sigma, p.rho))
            << "quote " << i;
}

namespace {

// Residuals of Rosenbrock's function, r = (10 (x1 - x0^2), 1 - x0): minimum at (1, 1).
bool rosenbrock(const double* x, double* r, double* J) {
    r[0] = 10 * (x[1] - x[0] * x[0]);
    r[1] = 1 - x[0];
    // J is null when the solver wants residuals only. Otherwise it is filled row by row, one row
    // per residual: at (-1.2, 1) the rows are (24, 10) and (-1, 0).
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
    // Infinite bounds leave both variables unconstrained. The start has residuals (-4.4, 2.2).
    LevenbergMarquardtResult free_fit =
        levenberg_marquardt(rosenbrock, 2, {-1.2, 1.0}, {-inf, -inf}, {inf, inf});
    EXPECT_EQ(free_fit.status, LevenbergMarquardtStatus::Converged);
    EXPECT_NEAR(free_fit.x[0], 1.0, 1e-10);
    EXPECT_NEAR(free_fit.x[1], 1.0, 1e-10);

    // With x0 <= 0.5 the constrained minimum is x0 = 0.5, x1 = 0.25 on the bound.
    LevenbergMarquardtResult bounded =
        levenberg_marquardt(rosenbrock, 2, {-1.2, 1.0}, {-2.0, -2.0}, {0.5, 2.0});
    EXPECT_EQ(bounded.status, LevenbergMarquardtStatus::Converged);
    // Exact equality: the solution must sit on the bound, not merely close to it. x1 stays free
    // there and settles where the first residual vanishes, 0.5^2 = 0.25, hence a tolerance for it.
    EXPECT_EQ(bounded.x[0], 0.5);
    EXPECT_NEAR(bounded.x[1], 0.25, 1e-10);
}

TEST(LevenbergMarquardt, StopTokenAndNonFiniteStart) {
    const double inf = std::numeric_limits<double>::infinity();
    int polls = 0;
    // The counter is reached through the token's pointer, so it must outlive the solve. The first
    // two polls return false and the third returns true.
    StopToken stop{[](void* n) { return ++*static_cast<int*>(n) > 2; }, &polls};
    LevenbergMarquardtResult r =
        levenberg_marquardt(rosenbrock, 2, {-1.2, 1.0}, {-inf, -inf}, {inf, inf}, {}, stop);
    EXPECT_EQ(r.status, LevenbergMarquardtStatus::Interrupted);
    // Two iterations before the third poll stops the solve pins the polling to once per iteration.
    EXPECT_EQ(r.iterations, 2);

    // The callback reports success, so the solver has to detect the NaN from the residual itself.
    auto nan_at_start = [](const double*, double* res, double*) {
        res[0] = std::numeric_limits<double>::quiet_NaN();
        return true;
    };
    // The start 1.0 is strictly inside [0, 2], so the bounds play no part in this status.
    EXPECT_EQ(levenberg_marquardt(nan_at_start, 1, {1.0}, {0.0}, {2.0}).status,
              LevenbergMarquardtStatus::NotFinite);
}
