#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>

#include <cfloat>
#include <cmath>
#include <limits>

#include "erf_cody.h"
#include "normaldistribution.h"
#include "numeric_constants.h"
#include "reference/special_functions_reference.inc"
#include "ulp_error.h"

namespace ref = special_function_reference;
using cpp_core::erfinv;
using cpp_core::inverse_norm_cdf;
using cpp_core::norm_cdf;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kCentralHalfWidth = cpp_core::INVERSE_NORM_CDF_CENTRAL_HALF_WIDTH;  // Phi(1) - 1/2

// Phi(z) = erfc(-z/sqrt(2))/2 above -10 and the Mills-ratio series below. Both are only as
// good as their rounded arguments allow: with y = -z/sqrt(2) (1/sqrt(2) as stored and the
// product rounded, together about 1.8 * 2^-53 relative), d ln erfc(y) / d ln y ~ -2y^2 = -z^2
// turns that into a relative error of about z^2 * 2^-52 in the erfc form; in the series form
// exp(-z^2/2) inherits the rounding of z*z, about z^2/2 * 2^-53. Hence an allowance growing
// with z^2 on top of a few ulp; at z = -10 (z^2 exact) the series is good to an ulp.
double norm_cdf_allowance_ulp(double z) {
    return z > cpp_core::NORM_CDF_SERIES_THRESHOLD ? 4 + 1.5 * z * z : 4 + 0.5 * z * z;
}

}  // namespace

TEST(NormCdf, AgreesWithMpmathUpToTheConditioningOfItsArgument) {
    ref::WorstCase worst, worst_scaled, worst_central;
    for (const ref::Reference& p : ref::NORM_CDF) {
        const double error = ref::ulp_error(norm_cdf(p.x), p.hi, p.lo);
        worst.update(error, p.x);
        worst_scaled.update(error / (1 + p.x * p.x), p.x);
        if (std::fabs(p.x) <= 1) worst_central.update(error, p.x);
        EXPECT_LE(std::fabs(error), norm_cdf_allowance_ulp(p.x)) << "z = " << p.x;
    }
    worst.report("norm_cdf", "ulp");
    worst_scaled.report("norm_cdf", "ulp/(1+z^2)");
    worst_central.report("norm_cdf |z| <= 1", "ulp");
    EXPECT_LE(worst_central.error, 4.0);
}

TEST(NormCdf, SeriesTakesOverAtMinusTenWhereTheErfcFormLosesDigits) {
    constexpr double minus_ten = cpp_core::NORM_CDF_SERIES_THRESHOLD;
    const ref::Reference* at_minus_ten = nullptr;
    for (const ref::Reference& p : ref::NORM_CDF)
        if (p.x == minus_ten) at_minus_ten = &p;
    ASSERT_NE(at_minus_ten, nullptr);
    EXPECT_LE(std::fabs(ref::ulp_error(norm_cdf(minus_ten), at_minus_ten->hi, at_minus_ten->lo)), 1.0);
    // The erfc form at the same point is visibly worse: this is why -10 belongs to the series.
    const double erfc_form = 0.5 * cpp_core::erfc_cody(-minus_ten * cpp_core::INV_SQRT_2);
    EXPECT_GT(std::fabs(ref::ulp_error(erfc_form, at_minus_ten->hi, at_minus_ten->lo)), 10.0);
    // Just above -10 the erfc form is used, to the bit.
    for (double z : {-9.999999, std::nextafter(minus_ten, 0.0)})
        EXPECT_EQ(norm_cdf(z), 0.5 * cpp_core::erfc_cody(-z * cpp_core::INV_SQRT_2)) << "z = " << z;
}

TEST(NormCdf, LimitsAndUnderflow) {
    struct Case {
        double z, expected;
    };
    const Case cases[] = {
        {0.0, 0.5}, {kInf, 1.0}, {40.0, 1.0}, {-kInf, 0.0},
        {-1e8, 0.0},        // below -2^26 the series is 1 and the density underflows
        {cpp_core::NORM_CDF_SERIES_CUT_OFF - 1, 0.0}, {-39.0, 0.0},
    };
    for (const Case& c : cases) {
        const double value = norm_cdf(c.z);
        EXPECT_EQ(value, c.expected) << "z = " << c.z;
        EXPECT_FALSE(std::signbit(value)) << "z = " << c.z;
    }
    EXPECT_GT(norm_cdf(-38.4), 0.0);  // subnormal, not flushed
    EXPECT_TRUE(std::isnan(norm_cdf(kNaN)));
}

// Both inverses share one rational approximation; each is checked against its own exact table.
// The erf^-1 table includes x = -1 + 2^-k and 1 - 2^-k, where the probability x/2 + 1/2 (or
// 1/2 - x/2) is formed exactly.
TEST(InverseFunctions, AgreeWithTheExactInverseToAboutOneInTenToTheFifteen) {
    struct Case {
        const char* name;
        double (*function)(double);
        const ref::Reference* table;
        std::size_t size;
    };
    for (const Case& c :
         {Case{"inverse_norm_cdf", inverse_norm_cdf, ref::INVERSE_NORM_CDF,
               std::size(ref::INVERSE_NORM_CDF)},
          Case{"erfinv", erfinv, ref::ERFINV, std::size(ref::ERFINV)}}) {
        ref::WorstCase worst, worst_ulp;
        for (std::size_t i = 0; i < c.size; ++i) {
            const ref::Reference& p = c.table[i];
            const double value = c.function(p.x);
            worst.update(ref::relative_error(value, p.hi, p.lo), p.x);
            worst_ulp.update(ref::ulp_error(value, p.hi, p.lo), p.x);
        }
        worst.report(c.name, "relative");
        worst_ulp.report(c.name, "ulp");
        EXPECT_LE(worst.error, 1.2e-15) << c.name << " at " << worst.x;
    }
}

// The central range |p - 1/2| < c1 is open: 1/2 +- c1 (for which p - 1/2 is c1 exactly) are
// tail values, equal to +-1 to the last bit, and the last central values meet them within
// an ulp or two. The pins also fix the switches between the tail pieces at r = 2.05, 3.41,
// 6.7 and 12.9 (the lower piece strictly below).
TEST(InverseNormCdf, PiecesSwitchWhereTheComparisonsSay) {
    EXPECT_EQ((0.5 + kCentralHalfWidth) - 0.5, kCentralHalfWidth);
    int pinned = 0;
    for (const ref::BranchPin& pin : ref::BRANCH_PINS) {
        double value;
        if (pin.function == ref::Function::inverse_norm_cdf)
            value = inverse_norm_cdf(pin.x);
        else if (pin.function == ref::Function::erfinv)
            value = erfinv(pin.x);
        else
            continue;
        ++pinned;
        ASSERT_NE(pin.owning, pin.neighbour);
        EXPECT_EQ(value, pin.owning) << "x = " << pin.x << " (other piece gives " << pin.neighbour << ")";
    }
    EXPECT_GE(pinned, 10);
    EXPECT_NEAR(inverse_norm_cdf(0.5 + kCentralHalfWidth), 1.0, DBL_EPSILON);
    EXPECT_NEAR(inverse_norm_cdf(0.5 - kCentralHalfWidth), -1.0, DBL_EPSILON);
    EXPECT_NEAR(erfinv(2 * kCentralHalfWidth), cpp_core::INV_SQRT_2, DBL_EPSILON);
}

TEST(InverseNormCdf, UpperTailIsTheExactMirrorOfTheLowerAndErfinvIsOdd) {
    int mirrored = 0;
    for (const ref::Reference& p : ref::INVERSE_NORM_CDF) {
        if (!(p.x >= 0.5 + kCentralHalfWidth)) continue;
        ++mirrored;
        EXPECT_EQ(inverse_norm_cdf(p.x), -inverse_norm_cdf(1 - p.x)) << "q = " << p.x;
    }
    EXPECT_GT(mirrored, 40);
    for (const ref::Reference& p : ref::ERFINV) EXPECT_EQ(erfinv(-p.x), -erfinv(p.x)) << "x = " << p.x;
}

TEST(InverseNormCdf, CentreEdgesAndOutOfDomainArguments) {
    EXPECT_EQ(inverse_norm_cdf(0.5), 0.0);
    EXPECT_EQ(erfinv(0.0), 0.0);
    // The smallest subnormal probability still has a finite quantile (last tail piece).
    EXPECT_NEAR(inverse_norm_cdf(4.9406564584124654e-324), -38.467405617144344, 1e-13);
    EXPECT_EQ(inverse_norm_cdf(std::nextafter(1.0, 0.0)), -inverse_norm_cdf(0x1p-53));
    for (double p : {0.0, -0.0, 1.0, -1e-300, -0.5, 1.5, 1 + DBL_EPSILON, kInf, -kInf, kNaN})
        EXPECT_TRUE(std::isnan(inverse_norm_cdf(p))) << "p = " << p;
    for (double x : {1.0, -1.0, 1.5, -1.5, kInf, -kInf, kNaN})
        EXPECT_TRUE(std::isnan(erfinv(x))) << "x = " << x;
}
