// The normalised Black function b(x, s) in its three regimes (asymptotic expansion,
// small-t expansion, Cody error functions) against mpmath references at 120 digits.
//
// Error model: b = exp(-(h^2 + t^2)/2) / sqrt(2 pi) * (b/nu) with h = x/s, t = s/2. The rounding
// of h = x/s alone perturbs the exponent by about eps * h^2, so no evaluation in double
// arithmetic of this form can do better than eps * (h^2 + t^2) relative to the exact b of the
// given doubles; the constant covers the cancellation between the two erfc terms near the
// money. The scaled value b/nu has no exponential in the expansions and is held to a few ulp
// there.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>

#include "black/detail/normalised_black.h"
#include "lets_be_rational.h"
#include "reference/black_reference.inc"

namespace {

using namespace cpp_core;
using namespace cpp_core::detail;
using black_reference::NORMALISED_BLACK_POINTS;

constexpr double EPS = DBL_EPSILON;
constexpr double INF = std::numeric_limits<double>::infinity();

double relative_error(double c, double hi, double lo = 0) { return std::fabs((c - hi) - lo) / std::fabs(hi); }

// Tolerance for b(x, s): eps * (8 + h^2 + t^2), see the error model above.
double black_tolerance(double x, double s) {
    const double h = x / s, t = 0.5 * s;
    return EPS * (8 + h * h + t * t);
}

bool in_asymptotic_regime(double x, double s) {
    return x < ASYMPTOTIC_H_LIMIT * s && (ASYMPTOTIC_H_PLUS_T_LIMIT + 0.5 * s) * s + x < 0;
}

TEST(NormalisedBlack, MatchesReferenceInAllRegimesAndAcrossTheirBoundaries) {
    double worst_b = 0, worst_bx = 0;
    for (const auto& p : NORMALISED_BLACK_POINTS) {
        SCOPED_TRACE(testing::Message() << p.label << ": x = " << p.x << ", s = " << p.s);
        const double b = normalised_black(p.x, p.s);
        const auto [ln_vega, bx] = scaled_normalised_black_and_ln_vega(p.x, p.s);
        if (p.b_hi >= DBL_MIN) {
            const double e = relative_error(b, p.b_hi, p.b_lo);
            EXPECT_LE(e, black_tolerance(p.x, p.s));
            worst_b = std::fmax(worst_b, e / black_tolerance(p.x, p.s));
        } else {
            EXPECT_EQ(b, 0.0);  // the exact value is below half the smallest subnormal
        }
        // b/nu: a few ulp from the expansions; through exp(-ln nu) * b in the Cody regime.
        const double e_bx = relative_error(bx, p.bx_hi, p.bx_lo);
        const bool expansion = in_asymptotic_regime(p.x, p.s);
        EXPECT_LE(e_bx, expansion ? 4 * EPS : black_tolerance(p.x, p.s));
        if (expansion) worst_bx = std::fmax(worst_bx, e_bx / EPS);
        EXPECT_LE(relative_error(ln_vega, p.ln_vega), 2 * EPS);
    }
    std::printf("[ measured ] b: worst error %.3g of the tolerance eps (8 + h^2 + t^2); "
                "b/nu in the asymptotic regime: worst %.3g ulp\n",
                worst_b, worst_bx);
}

TEST(NormalisedBlack, GridSweepStaysWithinConditioningAndBounds) {
    using namespace black_reference;
    double worst = 0, wx = 0, ws = 0;
    for (int i = 0; i < ROUND_TRIP_NX; ++i) {
        for (int j = 0; j < ROUND_TRIP_NS; ++j) {
            const double x = ROUND_TRIP_X[i], s = ROUND_TRIP_S[j], ref = ROUND_TRIP_B[i][j];
            const double b = normalised_black(x, s);
            ASSERT_GE(b, 0.0) << "x = " << x << ", s = " << s;
            ASSERT_LE(b, std::exp(0.5 * x) * (1 + 2 * EPS)) << "x = " << x << ", s = " << s;
            if (ref < DBL_MIN) {
                EXPECT_LT(b, DBL_MIN) << "x = " << x << ", s = " << s;
                continue;
            }
            const double ratio = relative_error(b, ref) / black_tolerance(x, s);
            EXPECT_LE(ratio, 1.0) << "x = " << x << ", s = " << s;
            if (ratio > worst) worst = ratio, wx = x, ws = s;
        }
    }
    std::printf("[ measured ] b over the grid: worst %.3g of eps (8 + h^2 + t^2) at x = %.17g, s = %.17g\n",
                worst, wx, ws);
}

TEST(NormalisedBlack, InfiniteVolatilityGivesTheForward) {
    for (double x : {0.0, -1e-8, -1.0, -50.0, -700.0}) EXPECT_EQ(normalised_black(x, INF), std::exp(0.5 * x)) << x;
}

TEST(NormalisedBlack, UnderflowedPriceKeepsScaledValueAndLogVega) {
    // b(-1, 0.01) is about 1e-2174: the price is 0 while the pair (ln nu, b/nu) stays exact,
    // which is what lets the inversion work in logarithms. The reference for it is in the table.
    EXPECT_EQ(normalised_black(-1, 0.01), 0.0);
    const auto [ln_vega, bx] = scaled_normalised_black_and_ln_vega(-1, 0.01);
    EXPECT_NEAR(bx, 9.99700152392597e-07, 4 * EPS * 1e-6);
    EXPECT_LT(ln_vega, -5000.0);
    EXPECT_GT(ln_vega, -5001.0);
}

TEST(NormalisedBlack, CodyFormNeverNegativeAndServesPositiveX) {
    // In the money (x > 0) it still returns b(x, s, +1), the call price with its intrinsic value.
    EXPECT_NEAR(normalised_black_with_optimal_use_of_codys_functions(1.0, 0.7), 1.0652584514849863,
                4 * EPS);  // mpmath
    for (double s : {1e-300, 1e-17, 1e-9}) {
        EXPECT_GE(normalised_black_with_optimal_use_of_codys_functions(-1e-17, s), 0.0) << s;
    }
    EXPECT_TRUE(std::isnan(normalised_black_with_optimal_use_of_codys_functions(std::nan(""), 1.0)));
    EXPECT_TRUE(std::isnan(normalised_black(std::nan(""), 1.0)));
    EXPECT_TRUE(std::isnan(normalised_black(-1.0, std::nan(""))));
}

TEST(ScaledNormalisedBlack, ExpansionsMatchReferenceWhenCalledDirectly) {
    for (const auto& p : black_reference::SCALED_POINTS) {
        const double bx = p.asymptotic ? asymptotic_expansion_of_scaled_normalised_black(p.h, p.t)
                                       : small_t_expansion_of_scaled_normalised_black(p.h, p.t);
        // The small-t terms (P_k(h^2) Y' - Q_k(h^2)) cancel by a factor of about h^2.
        const double tol = p.asymptotic ? 4 * EPS : EPS * (4 + p.h * p.h);
        EXPECT_LE(relative_error(bx, p.bx), tol) << "h = " << p.h << ", t = " << p.t;
    }
}

TEST(ScaledNormalisedBlack, YprimeMatchesReferenceAroundItsBreakpoints) {
    double worst = 0;
    for (const auto& p : black_reference::YPRIME_POINTS) {
        // For h > 0, Y'(h) grows like exp(h^2/2) and inherits the rounding of h^2/2 in erfcx.
        const double tol = EPS * (4 + (p.h > 0 ? p.h * p.h : 0.0));
        const double e = relative_error(Yprime(p.h), p.value);
        EXPECT_LE(e, tol) << "h = " << p.h;
        worst = std::fmax(worst, e / tol);
    }
    std::printf("[ measured ] Y'(h): worst %.3g of the tolerance\n", worst);
    EXPECT_TRUE(std::isnan(Yprime(std::nan(""))));
}

}  // namespace
