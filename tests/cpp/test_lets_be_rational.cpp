// Implied volatility by Jäckel's "Let's be rational" (rational initial guess in four branches,
// then at most two Householder steps), against prices computed by mpmath at 120 digits.
//
// A price rounded to a double determines s only to ImpliedVolatilityAttainableAccuracy, which
// is eps (1 + b/(s db/ds)); the round trips are measured in that unit.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>

#include "lets_be_rational.h"
#include "reference/black_reference.inc"

namespace {

using namespace cpp_core;
using black_reference::INVERSION_CASES;

constexpr double EPS = DBL_EPSILON;

double inversion_price(double x, double s) {
    for (const auto& c : INVERSION_CASES) {
        if (c.x == x && c.s == s) return c.b;
    }
    ADD_FAILURE() << "no reference price for x = " << x << ", s = " << s;
    return std::nan("");
}

TEST(LetsBeRational, RoundTripOverTheGridIsWithinTheAttainableAccuracy) {
    using namespace black_reference;
    double worst = 0, wx = 0, ws = 0;
    int inverted = 0, sentinels = 0;
    for (int i = 0; i < ROUND_TRIP_NX; ++i) {
        for (int j = 0; j < ROUND_TRIP_NS; ++j) {
            const double x = ROUND_TRIP_X[i], s = ROUND_TRIP_S[j], p = ROUND_TRIP_B[i][j];
            const double r = NormalisedImpliedBlackVolatility(p, x, 1.0);
            EXPECT_EQ(r, lets_be_rational(p, x, HOUSEHOLDER_ITERATIONS));
            // Not representable: underflow to 0 gives the intrinsic sentinel 0, a price that
            // rounds to the maximum e^{x/2} gives DBL_MAX.
            if (p == 0) {
                EXPECT_EQ(r, 0.0) << "x = " << x << ", s = " << s;
                ++sentinels;
                continue;
            }
            if (p >= std::exp(0.5 * x)) {
                EXPECT_EQ(r, DBL_MAX) << "x = " << x << ", s = " << s;
                ++sentinels;
                continue;
            }
            ++inverted;
            const double ratio = (std::fabs(r - s) / s) / ImpliedVolatilityAttainableAccuracy(x, s, 1.0);
            EXPECT_LE(ratio, 3.0) << "x = " << x << ", s = " << s << ", p = " << p << ", result " << r;
            if (!(ratio <= worst)) worst = ratio, wx = x, ws = s;
        }
    }
    std::printf("[ measured ] round trip of %d prices (%d sentinels): worst error %.3g x attainable "
                "accuracy at x = %.17g, s = %.17g\n",
                inverted, sentinels, worst, wx, ws);
}

TEST(LetsBeRational, EachBranchAndTheFarWingsRecoverTheirVolatility) {
    struct Case {
        double x, s, tolerance;  // relative
    };
    const Case cases[] = {
        {-1.0, 0.05, 4 * EPS},   // branch 1 (p < p_low = 0.0226)
        {-1.0, 1.0, 4 * EPS},    // branch 2
        {-1.0, 2.5, 4 * EPS},    // branch 3
        {-1.0, 6.0, 8 * EPS},    // branch 4
        {-700.0, 30.0, 4 * EPS}, // branch 1, fourth order (x < -190); b about 3e-169
        {-250.0, 10.0, 4 * EPS}, // branch 1, fourth order
        {-600.0, 40.0, 1e-12},   // branch 4, fourth order (x < -580): 4e-13 after two steps, where
                                 // the attainable accuracy is 4e-12
        {-1e-8, 0.3, 4 * EPS},   // near the money: rational approximation of 1 - erfcx(w)
        {-0.25, 0.02, 4 * EPS},  // h = -12.5: b about 1e-35
        {-40.0, 1.5, 4 * EPS},   // branch 1, third order
    };
    for (const Case& c : cases) {
        const double p = inversion_price(c.x, c.s);
        ASSERT_GT(p, 0.0);
        const double r = lets_be_rational(p, c.x, HOUSEHOLDER_ITERATIONS);
        EXPECT_LE(std::fabs(r - c.s) / c.s, c.tolerance) << "x = " << c.x << ", s = " << c.s << ", result " << r;
    }
}

TEST(LetsBeRational, EachHouseholderStepImprovesTheGuess) {
    // x = -1, p = b(-1, 1): the rational-cubic guess is about 0.999, one third-order step brings
    // it to about 1e-9 and the second to the last bits.
    const double p = inversion_price(-1.0, 1.0);
    const double e0 = std::fabs(lets_be_rational(p, -1.0, 0) - 1.0);
    const double e1 = std::fabs(lets_be_rational(p, -1.0, 1) - 1.0);
    const double e2 = std::fabs(lets_be_rational(p, -1.0, 2) - 1.0);
    EXPECT_GT(e0, 1e-5);
    EXPECT_LT(e0, 3e-3);
    EXPECT_LT(e1, 1e-8);
    EXPECT_LE(e2, 2 * EPS);
    EXPECT_EQ(lets_be_rational(p, -1.0, -3), lets_be_rational(p, -1.0, 0));
    std::printf("[ measured ] x = -1, s = 1: |error| after 0, 1, 2 steps: %.3g, %.3g, %.3g\n", e0, e1, e2);
}

TEST(LetsBeRational, AtTheMoneyIsTheClosedFormForAnyIterationCount) {
    // b(0, s) = erf(s / (2 sqrt 2)); mpmath: 2 sqrt(2) erfinv(1/2) = 1.3489795003921634.
    for (double x : {0.0, -0.0}) {
        for (int iterations : {0, 2}) {
            EXPECT_NEAR(lets_be_rational(0.5, x, iterations), 1.3489795003921634, 2 * EPS * 1.35);
        }
    }
}

TEST(LetsBeRational, SentinelsAndNonFiniteInput) {
    const double nan = std::nan("");
    struct Case {
        double p, x, expected;
    };
    const Case cases[] = {
        {0.0, -1.0, 0.0},                         // the intrinsic value
        {-0.0, -1.0, 0.0},
        {-1e-300, -1.0, -DBL_MAX},                // below the intrinsic value
        {std::exp(-0.5), -1.0, DBL_MAX},          // exactly the maximum e^{x/2}
        {0.7, -1.0, DBL_MAX},                     // above it
        {std::exp(-150.0), -300.0, DBL_MAX},      // b(-300, 50) rounds to e^{-150}
        {1.0, 0.0, DBL_MAX},
        {1e-300, -1e4, DBL_MAX},                  // e^{x/2} underflows to 0
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lets_be_rational(c.p, c.x, 2), c.expected) << "p = " << c.p << ", x = " << c.x;
    }
    EXPECT_EQ(inversion_price(-300.0, 50.0), std::exp(-150.0));
    EXPECT_TRUE(std::isnan(lets_be_rational(nan, -1.0, 2)));
    EXPECT_TRUE(std::isnan(lets_be_rational(0.1, nan, 2)));
}

TEST(LetsBeRational, CentralPointApproximationJoinsErfcxAtOneThird) {
    // w = sqrt(-x) = 0.3333333333333333 is the last w that takes the rational approximation of
    // 1 - erfcx(w); the next doubles take erfcx. The two agree to about 1e-13, so the unpolished
    // guesses on both sides of the join differ by no more than that, and the polished results
    // are accurate on both sides.
    double x = -(0.3333333333333333 * 0.3333333333333333);
    while (std::sqrt(-x) < 0.3333333333333333) x = std::nextafter(x, -1.0);
    while (std::sqrt(-x) > 0.3333333333333333) x = std::nextafter(x, 0.0);
    ASSERT_EQ(std::sqrt(-x), 0.3333333333333333);
    double beyond = x;
    while (!(std::sqrt(-beyond) > 0.3333333333333333)) beyond = std::nextafter(beyond, -1.0);
    for (double s : {0.05, 0.3, 1.0, 4.0}) {
        // b(x, s) varies by far less than an ulp between the two x, which are 1 ulp apart in w.
        const double p = normalised_black(x, s);
        const double g_inside = lets_be_rational(p, x, 0), g_beyond = lets_be_rational(p, beyond, 0);
        EXPECT_LE(std::fabs(g_inside - g_beyond) / s, 1e-11) << "s = " << s;
        for (double xx : {x, beyond}) {
            const double r = lets_be_rational(p, xx, 2);
            EXPECT_LE(std::fabs(r - s) / s, 8 * ImpliedVolatilityAttainableAccuracy(xx, s, 1.0))
                << "x = " << xx << ", s = " << s;
        }
    }
}

}  // namespace
