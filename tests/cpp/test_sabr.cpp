#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "optimization.h"

using cpp_core::sabr_implied_vol_hagan;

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
}

TEST(Sabr, CorrelationIsClampedAndNanTakesLowerBound) {
    const double base_hi = sabr_implied_vol_hagan(100, 90, 1, 0.3, 0.7, 0.9999, 0.6);
    EXPECT_EQ(sabr_implied_vol_hagan(100, 90, 1, 0.3, 0.7, 1.0, 0.6), base_hi);
    const double base_lo = sabr_implied_vol_hagan(100, 90, 1, 0.3, 0.7, -0.9999, 0.6);
    EXPECT_EQ(sabr_implied_vol_hagan(100, 90, 1, 0.3, 0.7, -1.5, 0.6), base_lo);
    EXPECT_EQ(sabr_implied_vol_hagan(100, 90, 1, 0.3, 0.7, std::nan(""), 0.6), base_lo);
}

TEST(Sabr, FloorAppliesAwayFromTheMoneyOnly) {
    EXPECT_NEAR(sabr_implied_vol_hagan(100, 100, 1, 1e-7, 0.5, 0, 0.1), 1.0e-8, 1e-12);
    EXPECT_EQ(sabr_implied_vol_hagan(100, 101, 1, 1e-7, 0.5, 0, 0.1), 1e-4);
    // Absolute, not relative, at-the-money test.
    EXPECT_EQ(sabr_implied_vol_hagan(1e-9, 2e-9, 1, 0.2, 0.5, 0, 0.4),
              sabr_implied_vol_hagan(1e-9, 1e-9, 1, 0.2, 0.5, 0, 0.4) *
                  std::pow(1e-9, 0.5) / std::pow(1e-9, 0.5));
}
