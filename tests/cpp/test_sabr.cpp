#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "finite_difference.h"
#include "optimization.h"
#include "sabr/detail/gradient.h"

using namespace cpp_core;
using namespace cpp_core::detail;
using cpp_core_test::central;

TEST(Sabr, AtTheMoneyBranchGivesClosedForm) {
    // C = 1 + T*(alpha^2 b^2/(24 (FK)^b) + beta rho nu alpha/(4 (FK)^(b/2)) + (2-3rho^2) nu^2/24)
    EXPECT_DOUBLE_EQ(sabr_implied_vol_hagan(100, 100, 1, 0.2, 0.5, -0.3, 0.4), 0.02022475);
}

TEST(Sabr, GeneralBranchValue) {
    EXPECT_NEAR(sabr_implied_vol_hagan(0.03, 0.025, 2, 0.03, 0.5, -0.2, 0.5), 0.2032932, 5e-8);
}

TEST(Sabr, RejectedInputsGiveZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { double F, K, T, alpha, nu; };
    for (const Case& c : {Case{0, 100, 1, 0.2, 0.4}, Case{100, -1, 1, 0.2, 0.4},
                          Case{100, 100, 0, 0.2, 0.4}, Case{100, 100, 1, 0, 0.4},
                          Case{100, 100, 1, 0.2, -1e-9}}) {
        EXPECT_EQ(sabr_implied_vol_hagan(c.F, c.K, c.T, c.alpha, 0.5, 0.0, c.nu), 0.0);
    }
    EXPECT_TRUE(std::isnan(sabr_implied_vol_hagan(nan, 100, 1, 0.2, 0.5, 0.0, 0.4)));
    EXPECT_GT(sabr_implied_vol_hagan(100, 90, 1, 0.2, 0.5, 0.0, 0.0), 0.0);  // nu = 0 is accepted
}

TEST(Sabr, CorrelationIsClampedAndNanTakesLowerBound) {
    const double base_hi = sabr_implied_vol_hagan(100, 90, 1, 0.3, 0.7, 0.9999, 0.6);
    EXPECT_EQ(sabr_implied_vol_hagan(100, 90, 1, 0.3, 0.7, 1.0, 0.6), base_hi);
    const double base_lo = sabr_implied_vol_hagan(100, 90, 1, 0.3, 0.7, -0.9999, 0.6);
    EXPECT_EQ(sabr_implied_vol_hagan(100, 90, 1, 0.3, 0.7, -1.5, 0.6), base_lo);
    EXPECT_EQ(sabr_implied_vol_hagan(100, 90, 1, 0.3, 0.7, std::nan(""), 0.6), base_lo);
}

TEST(Sabr, FloorAppliesAwayFromTheMoneyOnly) {
    // At the money the tiny alpha passes through (C is about 1 + nu^2/12 here).
    EXPECT_NEAR(sabr_implied_vol_hagan(100, 100, 1, 1e-7, 0.5, 0, 0.1), 1.0e-8, 1e-11);
    EXPECT_EQ(sabr_implied_vol_hagan(100, 101, 1, 1e-7, 0.5, 0, 0.1), 1e-4);
}

TEST(Sabr, AtTheMoneyTestIsAbsolute) {
    // F = 1e-9 and K = 2e-9 are a factor 2 apart but closer than 1e-7: the ATM formula
    // C * alpha / F^(1-beta) applies, with C built from F*K.
    const double F = 1e-9, K = 2e-9, alpha = 0.2, nu = 0.4;
    const double fk_b = std::sqrt(F * K);                 // (FK)^(1-beta), beta = 0.5
    const double C = 1 + (alpha * alpha * 0.25 / (24 * fk_b) + 2 * nu * nu / 24);
    EXPECT_NEAR(sabr_implied_vol_hagan(F, K, 1, alpha, 0.5, 0, nu) / (C * alpha / std::sqrt(F)), 1.0,
                1e-14);
}

TEST(Sabr, LognormalBetaOneIsAccepted) {
    // beta = 1: P = Q = 1 and the expansion is the lognormal SABR; vol near alpha for small nu.
    EXPECT_NEAR(sabr_implied_vol_hagan(100, 110, 1, 0.2, 1.0, 0.0, 1e-6), 0.2, 1e-6);
}

// ---- the exact gradient of Hagan's formula, used by the calibration ----

TEST(SabrGradient, ValueIsTheScalarFormulaToTheBit) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // General, at the money (|F-K| < SABR_ATM_DISTANCE), z below SABR_SMALL_Z (nu = 0), rho
    // clamped and NaN, the 1e-4 floor, the 0.0 sentinel.
    struct Case { double F, K, T, alpha, beta, rho, nu; };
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
        auto vol = [&](double a, double r, double n) {
            return sabr_implied_vol_hagan(c.F, c.K, c.T, a, c.beta, r, n);
        };
        const double h = 1e-6;
        EXPECT_NEAR(g.d_alpha, central([&](double a) { return vol(a, c.rho, c.nu); }, c.alpha, h),
                    1e-7 * (1 + std::fabs(g.d_alpha)));
        EXPECT_NEAR(g.d_rho, central([&](double r) { return vol(c.alpha, r, c.nu); }, c.rho, h),
                    1e-7 * (1 + std::fabs(g.d_rho)));
        EXPECT_NEAR(g.d_nu, central([&](double n) { return vol(c.alpha, c.rho, n); }, c.nu, h),
                    1e-7 * (1 + std::fabs(g.d_nu)));
    }
    // Beyond the clamp rho has no effect, and at the floor nothing has.
    EXPECT_EQ(sabr_implied_vol_gradient(1, 1.2, 1, 0.1, 0.5, 1.2, 0.5).d_rho, 0.0);
    const SabrVolGradient floor = sabr_implied_vol_gradient(1, 1.2, 1, 1e-7, 1.0, 0.0, 0.0);
    EXPECT_EQ(floor.vol, SABR_VOL_FLOOR);
    EXPECT_EQ(floor.d_alpha, 0.0);
}
