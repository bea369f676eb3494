// The Black pricing and volatility API in market and normalised units, against mpmath
// references (prices, and vega/volga by mpmath's numerical differentiation at 120 digits),
// with the degenerate arguments and sentinels of each function.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>

#include "lets_be_rational.h"
#include "reference/black_reference.inc"

namespace {

using namespace cpp_core;
using black_reference::GREEK_POINTS;
using black_reference::MARKET_CASES;

constexpr double EPS = DBL_EPSILON;
constexpr double INF = std::numeric_limits<double>::infinity();
const double NaN = std::nan("");

double relative_error(double c, double ref) { return std::fabs(c - ref) / std::fabs(ref); }

// Relative accuracy of b(x, s) in double arithmetic: the exponent -(h^2 + t^2)/2 is rounded.
double black_tolerance(double x, double s) {
    const double h = x / s, t = 0.5 * s;
    return EPS * (8 + h * h + t * t);
}

TEST(BlackApi, MarketPricesGreeksAndImpliedVolatilityMatchReference) {
    double worst_iv = 0;
    for (const auto& c : MARKET_CASES) {
        SCOPED_TRACE(testing::Message() << "F = " << c.F << ", K = " << c.K << ", sigma = " << c.sigma
                                        << ", T = " << c.T << ", theta = " << c.theta);
        const double x = std::log(c.F / c.K), s = c.sigma * std::sqrt(c.T);
        // Beyond the evaluation of b, F/K is rounded before its logarithm is taken.
        const double tol = black_tolerance(x, s) + EPS * c.cond_price;
        EXPECT_LE(relative_error(Black(c.F, c.K, c.sigma, c.T, c.theta), c.price), tol);
        EXPECT_LE(relative_error(Vega(c.F, c.K, c.sigma, c.T), c.vega), tol);
        EXPECT_LE(relative_error(Volga(c.F, c.K, c.sigma, c.T), c.volga), tol * 4);

        const double iv = ImpliedBlackVolatility(c.price, c.F, c.K, c.T, c.theta);
        const double attainable = ImpliedVolatilityAttainableAccuracy(x, s, c.theta) + EPS * c.cond_iv;
        const double ratio = relative_error(iv, c.sigma) / attainable;
        EXPECT_LE(ratio, 3.0) << "implied volatility " << iv;
        worst_iv = std::fmax(worst_iv, ratio);
    }
    std::printf("[ measured ] market implied volatility: worst error %.3g x attainable accuracy\n", worst_iv);
}

TEST(BlackApi, AtTheMoneyAndParity) {
    // mpmath: 100 erf(0.2 / (2 sqrt 2)) = 7.965567455405797, for calls and puts alike.
    EXPECT_NEAR(Black(100, 100, 0.2, 1, 1), 7.965567455405797, 4 * EPS * 8);
    EXPECT_EQ(Black(100, 100, 0.2, 1, -1), Black(100, 100, 0.2, 1, 1));
    // Put - call = K - F exactly up to the rounding of the sum.
    EXPECT_NEAR(Black(100, 110, 0.2, 1, -1) - Black(100, 110, 0.2, 1, 1), 10.0, 4 * EPS * 16);
    // theta: anything not negative is a call.
    for (double theta : {0.0, -0.0, 2.0, NaN}) EXPECT_EQ(Black(100, 110, 0.2, 1, theta), Black(100, 110, 0.2, 1, 1));
    EXPECT_EQ(Black(100, 110, 0.0, 1, 1), 0.0);    // s <= 0: intrinsic value
    EXPECT_EQ(Black(100, 110, 0.2, 0, -1), 10.0);
    EXPECT_TRUE(std::isnan(Black(100, 110, 0.2, -1, 1)));
    EXPECT_TRUE(std::isnan(Black(-100, 110, 0.2, 1, 1)));
}

TEST(BlackApi, ImpliedVolatilitySentinelsAndTimeScaling) {
    // The one table of the sentinels; the Python tests check only that they convert.
    struct Case {
        double price, F, K, T, theta, expected;
    };
    const Case cases[] = {
        {100, 100, 110, 1, 1, DBL_MAX},      // call price at F
        {150, 100, 110, 0.25, 1, DBL_MAX},   // the early return is not scaled by T
        {110, 100, 110, 4, -1, DBL_MAX},     // put price at K
        {120, 100, 110, -1, -1, DBL_MAX},    // ... returned before T is used
        {5, 110, 100, 1, 1, -DBL_MAX},       // below the intrinsic 10
        {5, 110, 100, 4, 1, -DBL_MAX / 2},   // the sentinel is divided by sqrt(T)
        {5, 110, 100, 0.25, 1, -INF},
        {10, 110, 100, 1, 1, 0.0},           // exactly intrinsic
        {0, 100, 110, 1, 1, 0.0},            // a worthless out-of-the-money call
        {-1e-300, 100, 110, 1, 1, -DBL_MAX}, // below its intrinsic value 0
        {10, 110, 100, 0, 1, NaN},           // 0 / 0
        {4.292, 100, 110, 0, 1, INF},
        {4.292, 100, 110, -1, 1, NaN},
        {NaN, 100, 110, 1, 1, NaN},
        {4.292, NaN, 110, 1, 1, NaN},
        {4.292, 100, NaN, 1, -1, NaN},
    };
    for (const Case& c : cases) {
        const double r = ImpliedBlackVolatility(c.price, c.F, c.K, c.T, c.theta);
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(r)) << c.price << " " << c.F << " " << c.K << " " << c.T;
        } else {
            EXPECT_EQ(r, c.expected) << c.price << " " << c.F << " " << c.K << " " << c.T;
        }
    }
}

TEST(BlackApi, NormalisedFunctionsMatchReference) {
    for (const auto& g : GREEK_POINTS) {
        SCOPED_TRACE(testing::Message() << "x = " << g.x << ", s = " << g.s << ", theta = " << g.theta);
        const double tol = black_tolerance(g.x, g.s);
        EXPECT_LE(relative_error(NormalisedBlack(g.x, g.s, g.theta), g.b), tol);
        EXPECT_LE(relative_error(NormalisedVega(g.x, g.s), g.vega), tol);
        EXPECT_LE(relative_error(NormalisedVolga(g.x, g.s), g.volga), tol);
        // e^{x/2} - b(x, s, +1) without cancellation, also at (-600, 40) where b is within 1e-6
        // of e^{x/2}.
        EXPECT_LE(relative_error(ComplementaryNormalisedBlack(g.x, g.s), g.complementary), tol);
        // Elasticity s b'/b and the attainable accuracy eps (1 + b/(s b')).
        EXPECT_LE(relative_error(BlackAccuracyFactor(g.x, g.s, g.theta), g.s * g.vega / g.b), tol);
        EXPECT_LE(relative_error(ImpliedVolatilityAttainableAccuracy(g.x, g.s, g.theta),
                                 EPS * (1 + g.b / (g.s * g.vega))),
                  tol);
        // Inversion of the reference price, intrinsic value removed when in the money.
        const double s = NormalisedImpliedBlackVolatility(g.b, g.x, g.theta);
        EXPECT_LE(relative_error(s, g.s), 3 * ImpliedVolatilityAttainableAccuracy(g.x, g.s, g.theta));
    }
}

TEST(BlackApi, NormalisedDegenerateArguments) {
    // At the money b(0, s) = erf(s / (2 sqrt 2)) for both types; mpmath: erf(1/(2 sqrt 2)).
    for (double theta : {1.0, -1.0}) EXPECT_NEAR(NormalisedBlack(0, 1, theta), 0.3829249225480262, 2 * EPS * 0.383);
    EXPECT_NEAR(NormalisedBlack(1, 0, 1), 1.0421906109874948, 2 * EPS);  // 2 sinh(1/2)
    EXPECT_EQ(NormalisedBlack(1, 0, -1), 0.0);
    EXPECT_EQ(NormalisedBlack(-1, -0.5, -1), NormalisedBlack(1, 0, 1));
    EXPECT_LT(NormalisedBlack(0, -1, 1), 0.0);  // the at-the-money formula takes any s as it is

    // A normalised price at the maximum e^{m/2} of its option type gives DBL_MAX.
    EXPECT_EQ(NormalisedImpliedBlackVolatility(std::exp(0.5), 1, 1), DBL_MAX);
    EXPECT_EQ(NormalisedImpliedBlackVolatility(std::exp(0.5), -1, -1), DBL_MAX);
    EXPECT_EQ(NormalisedImpliedBlackVolatility(0.1, 1, 1), -DBL_MAX);  // below 2 sinh(1/2)

    // Vega and volga: closed forms at x = 0 for every s, zero where the exponential underflows.
    const double inv_sqrt_2pi = 0.3989422804014327;  // mpmath, correctly rounded
    for (double s : {-1.0, 1.0}) EXPECT_NEAR(NormalisedVega(0, s), 0.35206532676429947, 2 * EPS * 0.36);  // mpmath
    EXPECT_NEAR(NormalisedVega(0, 0), inv_sqrt_2pi, 2 * EPS * 0.4);
    EXPECT_EQ(NormalisedVega(-1, 0), 0.0);
    EXPECT_EQ(NormalisedVega(-1, 1e-160), 0.0);
    EXPECT_TRUE(std::isnan(NormalisedVega(-1, NaN)));
    EXPECT_TRUE(std::isnan(NormalisedVega(NaN, 1)));
    EXPECT_NEAR(NormalisedVolga(0, 1), -0.08801633169107487, 2 * EPS * 0.09);  // mpmath
    EXPECT_NEAR(NormalisedVolga(-1e-9, 1), NormalisedVolga(0, 1), 1e-15);
    EXPECT_EQ(NormalisedVolga(-0.0, 1), NormalisedVolga(0, 1));
    EXPECT_EQ(NormalisedVolga(-1, 0), 0.0);
    EXPECT_EQ(NormalisedVolga(-1, -2), 0.0);
    EXPECT_EQ(NormalisedVolga(-1, 1e-160), 0.0);  // h^2 would overflow; the vega is 0 anyway
    // Sign of h^2 - t^2: positive for |x| > s^2/2.
    EXPECT_GT(NormalisedVolga(-1, 1), 0.0);
    EXPECT_LT(NormalisedVolga(-1, 2), 0.0);

    // Accuracy measures at the degenerate points.
    for (double theta : {1.0, -1.0}) {
        EXPECT_EQ(BlackAccuracyFactor(0, 1e-17, theta), 1.0);
        EXPECT_EQ(ImpliedVolatilityAttainableAccuracy(0, 1e-17, theta), 2 * EPS);
    }
    EXPECT_EQ(BlackAccuracyFactor(1, 0, 1), 0.0);
    EXPECT_EQ(BlackAccuracyFactor(1, 0, -1), DBL_MAX);
    EXPECT_EQ(ImpliedVolatilityAttainableAccuracy(1, 0, 1), 1.0);
    EXPECT_EQ(ImpliedVolatilityAttainableAccuracy(1, 0, -1), EPS);
    EXPECT_EQ(ImpliedVolatilityAttainableAccuracy(-1, 0.01, 1), 1.0);  // the price underflows

    EXPECT_EQ(DblEpsilon(), 0x1p-52);
    EXPECT_EQ(DblMin(), 0x1p-1022);
    EXPECT_EQ(DblMax(), std::numeric_limits<double>::max());
}

}  // namespace
