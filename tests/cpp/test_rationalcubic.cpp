#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "rationalcubic.h"
#include "rationalcubic/detail/control_parameter.h"

using cpp_core::convex_rational_cubic_control_parameter_to_fit_second_derivative_at_left_side;
using cpp_core::convex_rational_cubic_control_parameter_to_fit_second_derivative_at_right_side;
using cpp_core::detail::minimum_rational_cubic_control_parameter;
using cpp_core::RATIONAL_CUBIC_LINEAR_LIMIT;
using cpp_core::RATIONAL_CUBIC_PARAMETER_FLOOR;
using cpp_core::detail::rational_cubic_control_parameter_to_fit_second_derivative_at_left_side;
using cpp_core::detail::rational_cubic_control_parameter_to_fit_second_derivative_at_right_side;
using cpp_core::rational_cubic_interpolation;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Interval {
    double x_l, x_r, y_l, y_r, d_l, d_r;
    double slope() const { return (y_r - y_l) / (x_r - x_l); }
};

double interpolate(const Interval& i, double x, double r) {
    return rational_cubic_interpolation(x, i.x_l, i.x_r, i.y_l, i.y_r, i.d_l, i.d_r, r);
}

// Delbourgo-Gregory rational cubic in extended precision, written in the Bernstein-like
// form of the paper: an oracle for the double implementation and the basis of the
// finite-difference derivatives below.
long double interpolate_extended(const Interval& i, long double x, long double r) {
    const long double h = static_cast<long double>(i.x_r) - i.x_l;
    const long double t = (x - i.x_l) / h, u = 1 - t;
    const long double numerator = i.y_r * t * t * t + (r * i.y_r - h * i.d_r) * t * t * u +
                                  (r * i.y_l + h * i.d_l) * t * u * u + i.y_l * u * u * u;
    return numerator / (1 + (r - 3) * t * u);
}

long double first_derivative_extended(const Interval& i, long double x, long double r) {
    const long double delta = 1e-6L * (i.x_r - i.x_l);
    return (interpolate_extended(i, x + delta, r) - interpolate_extended(i, x - delta, r)) / (2 * delta);
}

long double second_derivative_extended(const Interval& i, long double x, long double r) {
    const long double delta = 1e-5L * (i.x_r - i.x_l);
    return (interpolate_extended(i, x + delta, r) - 2 * interpolate_extended(i, x, r) +
            interpolate_extended(i, x - delta, r)) / (delta * delta);
}

// Random interval data with a control parameter in the admissible range r > -1.
std::vector<std::pair<Interval, double>> random_cases(unsigned seed, int n) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> uniform(-2.0, 2.0), width(0.05, 3.0), rs(-0.9, 40.0);
    std::vector<std::pair<Interval, double>> cases;
    for (int k = 0; k < n; ++k) {
        const double x_l = uniform(rng);
        cases.push_back({Interval{x_l, x_l + width(rng), uniform(rng), uniform(rng), uniform(rng), uniform(rng)}, rs(rng)});
    }
    return cases;
}

}  // namespace

TEST(RationalCubicInterpolation, AgreesWithExtendedPrecisionAndMatchesTheEndData) {
    for (const auto& [i, r] : random_cases(1, 300)) {
        const double scale = std::fabs(i.y_l) + std::fabs(i.y_r) + (i.x_r - i.x_l) * (std::fabs(i.d_l) + std::fabs(i.d_r));
        for (double t : {-0.25, 0.0, 0.1, 0.37, 0.5, 0.81, 1.0, 1.2}) {
            // The terms grow like r, the quotient like 1/denominator; outside the interval the
            // denominator may vanish (a pole of the extrapolation), so stay away from that.
            const double denominator = 1 + (r - 3) * t * (1 - t);
            if (std::fabs(denominator) < 0.25) continue;
            const double x = i.x_l + t * (i.x_r - i.x_l);
            const double tolerance = 16 * DBL_EPSILON * (1 + std::fabs(r)) * scale / std::fabs(denominator);
            EXPECT_NEAR(interpolate(i, x, r), static_cast<double>(interpolate_extended(i, x, r)), tolerance)
                << "r = " << r << ", t = " << t;
        }
        // Values are reproduced exactly (t = 0 and t = 1 are exact), slopes to the
        // accuracy of a central difference.
        EXPECT_EQ(interpolate(i, i.x_l, r), i.y_l);
        EXPECT_EQ(interpolate(i, i.x_r, r), i.y_r);
        EXPECT_NEAR(static_cast<double>(first_derivative_extended(i, i.x_l, r)), i.d_l, 1e-6 * (1 + std::fabs(r)));
        EXPECT_NEAR(static_cast<double>(first_derivative_extended(i, i.x_r, r)), i.d_r, 1e-6 * (1 + std::fabs(r)));
    }
}

TEST(RationalCubicInterpolation, ThreeIsTheCubicHermiteInterpolant) {
    for (const auto& [i, unused_r] : random_cases(2, 100)) {
        (void)unused_r;
        const long double h = static_cast<long double>(i.x_r) - i.x_l;
        const double scale = std::fabs(i.y_l) + std::fabs(i.y_r) + (i.x_r - i.x_l) * (std::fabs(i.d_l) + std::fabs(i.d_r));
        for (double fraction : {0.05, 0.3, 0.5, 0.66, 0.95}) {
            const double x = i.x_l + fraction * (i.x_r - i.x_l);
            const long double t = (static_cast<long double>(x) - i.x_l) / h;
            // Hermite basis h00, h10, h01, h11.
            const long double hermite = (2 * t * t * t - 3 * t * t + 1) * i.y_l + (t * t * t - 2 * t * t + t) * h * i.d_l +
                                        (-2 * t * t * t + 3 * t * t) * i.y_r + (t * t * t - t * t) * h * i.d_r;
            EXPECT_NEAR(interpolate(i, x, 3.0), static_cast<double>(hermite), 32 * DBL_EPSILON * scale) << "t = " << t;
        }
    }
}

TEST(RationalCubicInterpolation, ZeroWidthGivesTheMeanAndTheLinearLimitIsInclusive) {
    // x_r == x_l: the mean of the end values, whatever x and r.
    for (double x : {-1.0, 1.0, 7.0, kNaN})
        for (double r : {3.0, -0.5, RATIONAL_CUBIC_LINEAR_LIMIT, kInf, kNaN})
            EXPECT_EQ(rational_cubic_interpolation(x, 1.0, 1.0, 2.0, 5.0, -4.0, 9.0, r), 3.5) << "x = " << x << ", r = " << r;

    // r >= 2^105 (including +inf) is the chord, whatever the end slopes.
    const Interval steep{0.0, 1.0, 0.0, 1.0, 1e40, -1e40};
    EXPECT_EQ(RATIONAL_CUBIC_LINEAR_LIMIT, std::ldexp(1.0, 105));
    EXPECT_EQ(interpolate(steep, 0.25, RATIONAL_CUBIC_LINEAR_LIMIT), 0.25);
    EXPECT_EQ(interpolate(steep, 0.25, kInf), 0.25);
    EXPECT_EQ(interpolate(steep, 0.25, 2 * RATIONAL_CUBIC_LINEAR_LIMIT), 0.25);
    // One ulp below the limit the rational form still feels slopes of 1e40.
    EXPECT_GT(std::fabs(interpolate(steep, 0.25, std::nextafter(RATIONAL_CUBIC_LINEAR_LIMIT, 0.0)) - 0.25), 1e6);
    EXPECT_TRUE(std::isnan(interpolate(steep, 0.25, kNaN)));
}

// f''(x_l) = 2 (r (s - d_l) - (d_r - d_l)) / h and f''(x_r) = 2 (r (d_r - s) - (d_r - d_l)) / h,
// checked by finite differences of the extended-precision interpolant.
TEST(RationalCubicControlParameter, FitsReproduceTheRequestedSecondDerivative) {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> curvature(-3.0, 3.0);
    int fitted = 0;
    for (const auto& [i, unused_r] : random_cases(4, 200)) {
        (void)unused_r;
        const double wanted = curvature(rng);
        const double r_left = rational_cubic_control_parameter_to_fit_second_derivative_at_left_side(
            i.x_l, i.x_r, i.y_l, i.y_r, i.d_l, i.d_r, wanted);
        const double r_right = rational_cubic_control_parameter_to_fit_second_derivative_at_right_side(
            i.x_l, i.x_r, i.y_l, i.y_r, i.d_l, i.d_r, wanted);
        for (auto [r, x] : {std::pair{r_left, i.x_l}, std::pair{r_right, i.x_r}}) {
            if (!(r > -0.9 && r < 1e3)) continue;  // outside the admissible range the fit is not usable
            ++fitted;
            EXPECT_NEAR(static_cast<double>(second_derivative_extended(i, x, r)), wanted, 1e-5 * (1 + std::fabs(r)))
                << "r = " << r;
        }
    }
    EXPECT_GT(fitted, 100);
}

TEST(RationalCubicControlParameter, DegenerateDenominatorsGiveTheLimitsAndOtherValuesAreNotClamped) {
    struct Case {
        bool left;
        double second_derivative;
        double expected;
    };
    // Chord slope 1 equal to d_l = 1 (left) or d_r = 1 (right); with d_r - d_l = 0.5 (left)
    // or -0.5 (right) the numerator is 0.5 h f'' -+ 0.5 and changes sign at f'' = +-1 for h = 1.
    const Case cases[] = {
        {true, 2.0, RATIONAL_CUBIC_LINEAR_LIMIT},   {true, -1.0, RATIONAL_CUBIC_PARAMETER_FLOOR},
        {true, -3.0, RATIONAL_CUBIC_PARAMETER_FLOOR}, {true, kNaN, RATIONAL_CUBIC_PARAMETER_FLOOR},
        {false, 2.0, RATIONAL_CUBIC_LINEAR_LIMIT},  {false, 1.0, RATIONAL_CUBIC_PARAMETER_FLOOR},
        {false, -3.0, RATIONAL_CUBIC_PARAMETER_FLOOR}, {false, kNaN, RATIONAL_CUBIC_PARAMETER_FLOOR},
    };
    for (const Case& c : cases) {
        const double r = c.left ? rational_cubic_control_parameter_to_fit_second_derivative_at_left_side(
                                      0.0, 1.0, 0.0, 1.0, 1.0, 1.5, c.second_derivative)
                                : rational_cubic_control_parameter_to_fit_second_derivative_at_right_side(
                                      0.0, 1.0, 0.0, 1.0, 1.5, 1.0, c.second_derivative);
        EXPECT_EQ(r, c.expected) << (c.left ? "left" : "right") << ", f'' = " << c.second_derivative;
    }
    // The plain fits return whatever solves the equation, even below the floor:
    // left: (0.5 * 2 * (-7) + 1) / (1 - 0.5) = -12; right: (0.5 * 2 * (-7) + 1) / (1.5 - 1) = -12.
    EXPECT_EQ(rational_cubic_control_parameter_to_fit_second_derivative_at_left_side(0, 2, 0, 2, 0.5, 1.5, -7), -12.0);
    EXPECT_EQ(rational_cubic_control_parameter_to_fit_second_derivative_at_right_side(0, 2, 0, 2, 0.5, 1.5, -7), -12.0);
}

TEST(RationalCubicControlParameter, MinimumForShapePreservation) {
    const double F = RATIONAL_CUBIC_PARAMETER_FLOOR, L = RATIONAL_CUBIC_LINEAR_LIMIT;
    struct Case {
        double d_l, d_r, s;
        double relaxed, enforced;  // enforce_shape false / true
    };
    const Case cases[] = {
        {1, 1, 1, 2, L},            // monotone; convex and concave with zero slope differences
        {0, 0, 0, F, L},            // flat: no finite bound exists
        {0.5, 0.5, 1, 1, L},        // monotone, chord steeper than both ends
        {-1, -1, 0, F, L},          // flat chord between two falling slopes
        {-1, 2, 1, 3, 3},           // convex, not monotone
        {-1, 2, -1, F, L},          // convex with the chord equal to d_l, not monotone
        {1, -1, 0.5, 4, 4},         // concave, not monotone
        {0.5, 2, 1, 3, 3},          // monotone and convex: r1 = 2.5, r2 = 3
        {2, 0.5, 1, 3, 3},          // monotone and concave: r1 = 2.5, r2 = 3
        {0.2, 10, 1, 12.25, 12.25}, // monotone and convex: r1 = 10.2, r2 = max(9.8/9, 9.8/0.8)
        {-1, -2, 1, F, F},          // neither monotone, convex nor concave
        {1, 1, kNaN, F, F},
        {kNaN, 1, 1, F, F},
        {kInf, kInf, kInf, F, F},   // both candidates NaN: ignored by the max rule
    };
    for (const Case& c : cases) {
        EXPECT_EQ(minimum_rational_cubic_control_parameter(c.d_l, c.d_r, c.s, false), c.relaxed)
            << c.d_l << ", " << c.d_r << ", " << c.s;
        EXPECT_EQ(minimum_rational_cubic_control_parameter(c.d_l, c.d_r, c.s, true), c.enforced)
            << c.d_l << ", " << c.d_r << ", " << c.s;
    }
}

TEST(RationalCubicControlParameter, ConvexFitsNeverGoBelowTheMinimumOrTheFloor) {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> curvature(-20.0, 20.0);
    auto cases = random_cases(6, 300);
    cases.push_back({Interval{0, 1, 0, 1, 1, 1}, 0});      // degenerate denominators
    cases.push_back({Interval{0, 1, 0, 0, -1, -1}, 0});    // flat chord, falling slopes
    cases.push_back({Interval{0, 1, 0, 1, 0.5, 0.5}, 0});
    for (const auto& [i, unused_r] : cases) {
        (void)unused_r;
        const double wanted = curvature(rng);
        for (bool enforce : {false, true}) {
            const double r_min = minimum_rational_cubic_control_parameter(i.d_l, i.d_r, i.slope(), enforce);
            const double plain_left = rational_cubic_control_parameter_to_fit_second_derivative_at_left_side(
                i.x_l, i.x_r, i.y_l, i.y_r, i.d_l, i.d_r, wanted);
            const double plain_right = rational_cubic_control_parameter_to_fit_second_derivative_at_right_side(
                i.x_l, i.x_r, i.y_l, i.y_r, i.d_l, i.d_r, wanted);
            const double left = convex_rational_cubic_control_parameter_to_fit_second_derivative_at_left_side(
                i.x_l, i.x_r, i.y_l, i.y_r, i.d_l, i.d_r, wanted, enforce);
            const double right = convex_rational_cubic_control_parameter_to_fit_second_derivative_at_right_side(
                i.x_l, i.x_r, i.y_l, i.y_r, i.d_l, i.d_r, wanted, enforce);
            for (auto [r, plain] : {std::pair{left, plain_left}, std::pair{right, plain_right}}) {
                EXPECT_GE(r, r_min);
                EXPECT_GE(r, RATIONAL_CUBIC_PARAMETER_FLOOR);
                EXPECT_TRUE(r == plain || r == r_min);  // the fit itself unless it is too small
            }
        }
    }
    // A NaN fit (NaN requested curvature, regular denominator) is passed through.
    for (bool enforce : {false, true}) {
        EXPECT_TRUE(std::isnan(convex_rational_cubic_control_parameter_to_fit_second_derivative_at_left_side(
            0, 1, 0, 1, 0.5, 2, kNaN, enforce)));
        EXPECT_TRUE(std::isnan(convex_rational_cubic_control_parameter_to_fit_second_derivative_at_right_side(
            0, 1, 0, 1, 0.5, 2, kNaN, enforce)));
    }
}

// Monotone convex (or concave) data with a requested end curvature of the wrong sign: the
// plain fit gives an interpolant that overshoots (or worse, r < -1 and a pole), while the
// shape-preserving fit keeps the interpolant monotone and convex (concave) on the interval.
TEST(RationalCubicControlParameter, ShapePreservingFitKeepsMonotonicityAndConvexity) {
    struct Case {
        const char* name;
        Interval data;
        double wrong_curvature;
        int convexity;  // +1 convex, -1 concave
    };
    const double e = std::exp(1.0);
    const Case cases[] = {
        {"exp on [0,1]", {0, 1, 1, e, 1, e}, -10, +1},
        {"1/x on [1,3]", {1, 3, 1, 1.0 / 3, -1, -1.0 / 9}, -4, +1},
        {"log on [1,4]", {1, 4, 0, std::log(4.0), 1, 0.25}, 6, -1},
        {"sqrt on [0.1,2]", {0.1, 2, std::sqrt(0.1), std::sqrt(2.0), 0.5 / std::sqrt(0.1), 0.5 / std::sqrt(2.0)}, 8, -1},
    };
    for (const Case& c : cases) {
        const Interval& i = c.data;
        for (bool left : {true, false}) {
            const double r = left ? convex_rational_cubic_control_parameter_to_fit_second_derivative_at_left_side(
                                        i.x_l, i.x_r, i.y_l, i.y_r, i.d_l, i.d_r, c.wrong_curvature, true)
                                  : convex_rational_cubic_control_parameter_to_fit_second_derivative_at_right_side(
                                        i.x_l, i.x_r, i.y_l, i.y_r, i.d_l, i.d_r, c.wrong_curvature, true);
            const double direction = i.y_r > i.y_l ? 1 : -1;
            const int n = 400;
            std::vector<double> f(n + 1);
            for (int k = 0; k <= n; ++k) f[k] = interpolate(i, i.x_l + (i.x_r - i.x_l) * k / n, r);
            for (int k = 0; k < n; ++k) ASSERT_GE(direction * (f[k + 1] - f[k]), 0) << c.name << " k = " << k;
            for (int k = 1; k < n; ++k)
                ASSERT_GE(c.convexity * (f[k + 1] - 2 * f[k] + f[k - 1]), -1e-13) << c.name << " k = " << k;
        }
        // The unconstrained left fit breaks the shape on the same data.
        const double plain = rational_cubic_control_parameter_to_fit_second_derivative_at_left_side(
            i.x_l, i.x_r, i.y_l, i.y_r, i.d_l, i.d_r, c.wrong_curvature);
        EXPECT_LT(plain, minimum_rational_cubic_control_parameter(i.d_l, i.d_r, i.slope(), true)) << c.name;
    }
}
