#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <iterator>
#include <limits>

#include "erf_cody.h"
#include "erf_cody/detail/scaled_erfc.h"
#include "numeric_constants.h"
#include "reference/special_functions_reference.inc"
#include "ulp_error.h"

namespace ref = special_function_reference;
using cpp_core::erf_cody;
using cpp_core::erfc_cody;
using cpp_core::erfcx_cody;
using cpp_core::detail::erfcx_cody_above_threshold;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kErfcCutOff = cpp_core::ERFC_CUT_OFF;
constexpr double kErfcxOverflowBound = cpp_core::ERFCX_OVERFLOW_BOUND;

}  // namespace

// mpmath at 60 digits over the whole line: both sides of 0.46875 and 4, tiny and
// subnormal arguments, the deep tail of erfc up to the cut-off (erfc(26.5) ~ 2.2e-307,
// subnormal results just below 26.543 are measured in subnormal ulps), erfcx down to its
// overflow bound and up to 1e300.
TEST(ErfCody, AgreesWithMpmathToAFewUlp) {
    struct Case {
        const char* name;
        double (*f)(double);
        const ref::Reference* begin;
        const ref::Reference* end;
        double bound_ulp;
    };
    const Case cases[] = {
        {"erf_cody", erf_cody, std::begin(ref::ERF), std::end(ref::ERF), 4.0},
        {"erfc_cody", erfc_cody, std::begin(ref::ERFC), std::end(ref::ERFC), 7.5},
        {"erfcx_cody", erfcx_cody, std::begin(ref::ERFCX), std::end(ref::ERFCX), 6.0},
    };
    for (const Case& c : cases) {
        ref::WorstCase worst;
        for (const ref::Reference* p = c.begin; p != c.end; ++p)
            worst.update(ref::ulp_error(c.f(p->x), p->hi, p->lo), p->x);
        worst.report(c.name, "ulp");
        EXPECT_LE(worst.error, c.bound_ulp) << c.name << " at x = " << worst.x;
    }
}

TEST(ErfCody, ErfcKeepsFullRelativePrecisionDeepInTheTail) {
    // erfc(10) ~ 2.1e-45 down to erfc(26.5) ~ 2.2e-307: relative, not absolute, accuracy.
    int checked = 0;
    for (const ref::Reference& p : ref::ERFC) {
        if (p.x < 9.0 || p.hi < DBL_MIN) continue;
        ++checked;
        EXPECT_LE(ref::relative_error(erfc_cody(p.x), p.hi, p.lo), 4 * DBL_EPSILON) << "x = " << p.x;
    }
    EXPECT_GT(checked, 100);
}

// At the breakpoints the adjacent formulas differ in the last bits; the ranges are
// y <= 0.46875, 0.46875 < y <= 4 and y > 4.
TEST(ErfCody, BreakpointsTakeTheFormulaThatOwnsThem) {
    int pinned = 0;
    for (const ref::BranchPin& pin : ref::BRANCH_PINS) {
        double value;
        switch (pin.function) {
            case ref::Function::erf: value = erf_cody(pin.x); break;
            case ref::Function::erfc: value = erfc_cody(pin.x); break;
            case ref::Function::erfcx: value = erfcx_cody(pin.x); break;
            default: continue;
        }
        ++pinned;
        ASSERT_NE(pin.owning, pin.neighbour);
        EXPECT_EQ(value, pin.owning) << "x = " << pin.x << " (neighbouring formula gives " << pin.neighbour << ")";
    }
    EXPECT_GE(pinned, 4);
}

TEST(ErfCody, ExactValuesAtCutOffsLimitsAndSpecialArguments) {
    struct Case {
        double x;
        double erf, erfc, erfcx;  // erfcx NaN: covered by the sweep, not exact here
    };
    const double tiny_slope = 3.20937758913846947e03 / 2.84423683343917062e03;  // A4/B4 ~ 2/sqrt(pi)
    const Case cases[] = {
        {0.0, 0.0, 1.0, 1.0},
        {kErfcCutOff, 1.0, 0.0, kNaN},
        {-kErfcCutOff, -1.0, 2.0, kNaN},
        {kInf, 1.0, 0.0, 0.0},
        {-kInf, -1.0, 2.0, DBL_MAX},
        // x^2 underflows to 0: no small-argument cut-off, R1 reduces to A4/B4.
        {1e-300, tiny_slope * 1e-300, 1.0, 1.0},
        // x^2 overflows: z = 0 and only the leading term 1/(sqrt(pi) x) is left.
        {1e200, 1.0, 0.0, cpp_core::INV_SQRT_PI / 1e200},
        {DBL_MAX, 1.0, 0.0, cpp_core::INV_SQRT_PI / DBL_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(erf_cody(c.x), c.erf) << "x = " << c.x;
        EXPECT_EQ(erfc_cody(c.x), c.erfc) << "x = " << c.x;
        if (!std::isnan(c.erfcx)) {
            EXPECT_EQ(erfcx_cody(c.x), c.erfcx) << "x = " << c.x;
        }
    }
    // Just inside the cut-off erfc is computed, not cut off.
    EXPECT_GT(erfc_cody(std::nextafter(kErfcCutOff, 0.0)), 0.0);
    EXPECT_GT(erfc_cody(26.5), 2.2e-307);
    EXPECT_EQ(erfcx_cody_above_threshold(kInf), 0.0);
}

TEST(ErfCody, NegativeZeroAndNaN) {
    EXPECT_EQ(erfc_cody(-0.0), 1.0);
    EXPECT_EQ(erfcx_cody(-0.0), 1.0);
    EXPECT_EQ(erf_cody(-0.0), 0.0);
    EXPECT_TRUE(std::signbit(erf_cody(-0.0)));
    EXPECT_FALSE(std::signbit(erf_cody(0.0)));
    for (double (*f)(double) : {erf_cody, erfc_cody, erfcx_cody, erfcx_cody_above_threshold})
        EXPECT_TRUE(std::isnan(f(kNaN)));
}

// 2 exp(x^2) overflows just below -sqrt(ln(DBL_MAX/2)); the test is strict, so the bound
// itself is still computed (finite, within a few ulp of the exact value, checked by the
// sweep) and everything below it saturates.
TEST(ErfCody, ErfcxOverflowBoundIsStrict) {
    const double at_bound = erfcx_cody(kErfcxOverflowBound);
    EXPECT_TRUE(std::isfinite(at_bound));
    EXPECT_GT(at_bound, 0.999999 * DBL_MAX);
    EXPECT_LT(at_bound, DBL_MAX);
    for (double x : {std::nextafter(kErfcxOverflowBound, -kInf), -26.63, -27.0, -1e300})
        EXPECT_EQ(erfcx_cody(x), DBL_MAX) << "x = " << x;
    // The last arguments above the bound are still finite and increasing towards it.
    double previous = 0;
    for (double x : {-26.62, -26.625, -26.628, std::nextafter(kErfcxOverflowBound, 0.0), kErfcxOverflowBound}) {
        const double value = erfcx_cody(x);
        EXPECT_TRUE(std::isfinite(value)) << "x = " << x;
        EXPECT_GT(value, previous) << "x = " << x;
        previous = value;
    }
}

TEST(ErfCody, AboveThresholdVariantEqualsErfcxForArgumentsAboveTheFirstBreakpoint) {
    int compared = 0;
    for (const ref::Reference& p : ref::ERFCX) {
        if (!(p.x > cpp_core::CODY_FIRST_BREAKPOINT)) continue;
        ++compared;
        EXPECT_EQ(erfcx_cody_above_threshold(p.x), erfcx_cody(p.x)) << "x = " << p.x;
    }
    EXPECT_GT(compared, 100);
}
