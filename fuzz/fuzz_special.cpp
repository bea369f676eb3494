// Cody's error functions, the normal distribution and its inverses, and the rational cubic
// interpolation: ranges, symmetries and round trips that hold for every double.
#include <cmath>

#include "erf_cody.h"
#include "erf_cody/detail/scaled_erfc.h"
#include "fuzz_input.h"
#include "normaldistribution.h"
#include "rationalcubic.h"
#include "rationalcubic/detail/control_parameter.h"

using namespace cpp_core;
using fuzz::same;

namespace {

constexpr double EPS = DBL_EPSILON;

void check_error_functions(double x) {
    const double erf = erf_cody(x), erfc = erfc_cody(x), erfcx = erfcx_cody(x);
    if (std::isnan(x)) {
        FUZZ_CHECK(std::isnan(erf) && std::isnan(erfc) && std::isnan(erfcx), "x=%a", x);
        return;
    }
    FUZZ_CHECK(erf >= -1.0 && erf <= 1.0, "erf(%a)=%a", x, erf);
    FUZZ_CHECK(erfc >= 0.0 && erfc <= 2.0, "erfc(%a)=%a", x, erfc);
    // erf is odd to the bit: both signs share one rational value or one erfc value r.
    FUZZ_CHECK(same(erf_cody(-x), -erf), "erf(-x) != -erf(x) at x=%a", x);
    // erfc(x) + erfc(-x) = 2 up to the rounding of 2 - r.
    FUZZ_CHECK(std::fabs((erfc + erfc_cody(-x)) - 2.0) <= 4 * EPS, "erfc symmetry at x=%a", x);
    // erfcx decreases from +inf (capped at DBL_MAX) through 1 at 0 down to 0 at +inf.
    FUZZ_CHECK(erfcx >= 0.0 && erfcx <= DBL_MAX, "erfcx(%a)=%a", x, erfcx);
    if (x >= 0) FUZZ_CHECK(erfcx <= 1.0 + 2 * EPS, "erfcx(%a)=%a > 1", x, erfcx);
    if (x <= 0) FUZZ_CHECK(erfcx >= 1.0 - 2 * EPS, "erfcx(%a)=%a < 1", x, erfcx);
    // Where erfc is a normal number, erfcx = exp(x^2) erfc(x) to a few ulp (moderate x).
    if (std::fabs(x) < 20 && erfc > 1e-300) {
        const double ref = std::exp(x * x) * erfc;
        FUZZ_CHECK(std::fabs(erfcx - ref) <= 1e-13 * ref, "erfcx(%a)=%a vs %a", x, erfcx, ref);
    }
    if (x > CODY_FIRST_BREAKPOINT) {
        const double above = detail::erfcx_cody_above_threshold(x);
        FUZZ_CHECK(same(above, erfcx), "erfcx_cody_above_threshold(%a)=%a vs %a", x, above, erfcx);
    }
}

void check_normal(double z, double p) {
    const double cdf = norm_cdf(z);
    if (std::isnan(z)) {
        FUZZ_CHECK(std::isnan(cdf), "norm_cdf(nan)=%a", cdf);
    } else {
        FUZZ_CHECK(cdf >= 0.0 && cdf <= 1.0, "norm_cdf(%a)=%a", z, cdf);
    }

    const double q = inverse_norm_cdf(p);
    const double e = erfinv(2 * p - 1);
    if (!(p > 0.0 && p < 1.0)) {
        FUZZ_CHECK(std::isnan(q), "inverse_norm_cdf(%a)=%a outside (0, 1)", p, q);
        return;
    }
    FUZZ_CHECK(std::isfinite(q), "inverse_norm_cdf(%a)=%a", p, q);
    FUZZ_CHECK(p < 0.5 ? q < 0 : (p > 0.5 ? q > 0 : q == 0), "sign of inverse_norm_cdf(%a)=%a", p, q);
    // Round trip through Phi in the lower half, where p carries full relative precision:
    // dPhi/Phi = (phi/Phi) dz, about |z| dz in the tail, with |z| <= 38.5.
    if (p <= 0.5 && p >= DBL_MIN) {
        const double back = norm_cdf(q);
        FUZZ_CHECK(std::fabs(back - p) <= 1e-11 * p, "Phi(Phi^-1(%a))=%a", p, back);
    }
    if (p > 0.5 && p < 1.0) {
        // Upper half mirrors the lower one exactly: 1 - p is exact above 0.5.
        const double mirror = -inverse_norm_cdf(1.0 - p);
        if (p - 0.5 >= INVERSE_NORM_CDF_CENTRAL_HALF_WIDTH)
            FUZZ_CHECK(same(q, mirror), "inverse_norm_cdf(%a) != -inverse_norm_cdf(1-p)", p);
    }
    // erf^-1 is odd to the bit and finite inside (-1, 1).
    const double x = 2 * p - 1;
    if (x > -1.0 && x < 1.0) {
        FUZZ_CHECK(std::isfinite(e), "erfinv(%a)=%a", x, e);
        FUZZ_CHECK(same(erfinv(-x), -e), "erfinv(-x) != -erfinv(x) at %a", x);
    }
}

void check_rational_cubic(fuzz::Input& in) {
    const double x_l = in.any_double(), x_r = in.any_double();
    const double y_l = in.any_double(), y_r = in.any_double();
    const double d_l = in.any_double(), d_r = in.any_double();
    const double second = in.any_double(), x = in.any_double();
    const bool enforce = in.flag();

    const double slope = (y_r - y_l) / (x_r - x_l);
    const double r_min = detail::minimum_rational_cubic_control_parameter(d_l, d_r, slope, enforce);
    FUZZ_CHECK(r_min >= RATIONAL_CUBIC_PARAMETER_FLOOR, "minimum rule gave %a", r_min);
    for (const double r : {
             convex_rational_cubic_control_parameter_to_fit_second_derivative_at_left_side(
                 x_l, x_r, y_l, y_r, d_l, d_r, second, enforce),
             convex_rational_cubic_control_parameter_to_fit_second_derivative_at_right_side(
                 x_l, x_r, y_l, y_r, d_l, d_r, second, enforce)}) {
        FUZZ_CHECK(std::isnan(r) || r >= r_min, "convex fit %a below the minimum %a", r, r_min);
        const double v = rational_cubic_interpolation(x, x_l, x_r, y_l, y_r, d_l, d_r, r);
        (void)v;
        // The interpolant passes through both end values whenever the arithmetic is finite.
        const double h = x_r - x_l;
        const bool finite = std::isfinite(h) && h != 0 && std::isfinite(r) &&
                            std::isfinite(h * d_l + r * y_l) && std::isfinite(r * y_r - d_r * h) &&
                            std::isfinite(y_l) && std::isfinite(y_r);
        if (finite) {
            const double at_l = rational_cubic_interpolation(x_l, x_l, x_r, y_l, y_r, d_l, d_r, r);
            const double at_r = rational_cubic_interpolation(x_r, x_l, x_r, y_l, y_r, d_l, d_r, r);
            FUZZ_CHECK(same(at_l, y_l + 0.0) || at_l == y_l, "value at x_l %a != %a", at_l, y_l);
            FUZZ_CHECK(same(at_r, y_r + 0.0) || at_r == y_r, "value at x_r %a != %a", at_r, y_r);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    check_error_functions(in.any_double());
    const double z = in.any_double();
    const double p = in.flag() ? in.any_double() : in.uniform(0.0, 1.0);
    check_normal(z, p);
    check_rational_cubic(in);
    return 0;
}
