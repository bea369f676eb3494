// Branch choice and initial guesses of "Let's be rational" (P. Jäckel, Wilmott 2015, revised
// 2017, sections 4-5), shared by the scalar inversion and its batch form.
#include "black/detail/inversion_start.h"

#include <cmath>

#include "black/detail/central_refinement.h"
#include "black/detail/lane_start.h"
#include "lets_be_rational.h"
#include "lets_be_rational/inversion.h"
#include "normaldistribution.h"
#include "numeric_constants.h"

namespace cpp_core::detail {

InversionStart start_inversion(double p, double x, double p_max, int iterations) {
    const CentralPoint mid = central_point(x, p_max);
    // e^{x/2} of the Cody form of b in the wing iterations is p_max.
    HalfMoneynessExponentials half_x_exps;
    half_x_exps.plus = p_max;
    const double inv_vega_mid = SQRT_2PI / p_max;  // 1/nu(s_mid)
    if (p < mid.p_mid) {
        const double s_low = mid.s_mid - mid.e_mid * SQRT_HALF_PI;
        const double p_low = p_max * low_branch_point_ratio(mid.s_mid);
        if (p < p_low) {
            const double s = lower_wing_guess(p, x, s_low, p_low);
            return {refine_lower_wing(s, std::log(p), x, iterations, half_x_exps), true};
        }
        return {lower_central_guess(p, x, s_low, p_low, mid.s_mid, mid.p_mid, inv_vega_mid), false};
    }
    const double s_high = (2 - mid.e_mid) * SQRT_HALF_PI + mid.s_mid;
    const double p_high = p_max * high_branch_point_ratio(mid.s_mid);
    if (!(p <= p_high)) {  // a NaN price takes this branch too, and stays NaN
        const double s = upper_wing_guess(p, x, s_high, p_high, p_max);
        return {refine_upper_wing(s, p_max - p, x, iterations), true};
    }
    return {upper_central_guess(p, x, mid.s_mid, mid.p_mid, s_high, p_high, inv_vega_mid), false};
}

double finish_wing(const LaneStart& start, double p, double x, double p_max) {
    if (start.branch == 1) {
        HalfMoneynessExponentials half_x_exps;
        half_x_exps.plus = p_max;
        const double s = lower_wing_guess(p, x, start.s_low, start.p_low);
        return refine_lower_wing(s, std::log(p), x, HOUSEHOLDER_ITERATIONS, half_x_exps);
    }
    const double s = upper_wing_guess(p, x, start.s_high, start.p_high, p_max);
    return refine_upper_wing(s, p_max - p, x, HOUSEHOLDER_ITERATIONS);
}

double lets_be_rational_in_lanes(double p, double x) {
    if (p <= 0) return p < 0 ? -DBL_MAX_ : 0.0;
    const double p_max = std::exp(0.5 * x);
    if (p >= p_max) return DBL_MAX_;
    if (x == 0) return TWO_SQRT_2 * erfinv(p);
    const LaneStart start = lane_start(p, x, p_max);
    if (start.branch == 1 || start.branch == 4) return finish_wing(start, p, x, p_max);
    return refine_central_in_lanes(start.s, p, x, p_max, lane_exp(-0.5 * x));
}

}  // namespace cpp_core::detail
