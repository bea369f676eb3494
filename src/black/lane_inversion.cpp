// The inversion of the normalised Black function with its first stage, both wings and the
// central refinement in lanes ("Let's be rational", P. Jäckel, Wilmott 2015, revised 2017,
// sections 4-5), as ImpliedBlackVolatility runs it; the batch form runs the same stages over
// blocks of quotes.
#include "black/detail/lane_inversion.h"

#include <cmath>

#include "black.h"
#include "black/detail/central_refinement.h"
#include "black/detail/inversion.h"
#include "black/detail/lane_start.h"
#include "black/detail/lower_wing_lanes.h"
#include "black/detail/upper_wing_lanes.h"
#include "normaldistribution.h"
#include "numeric_constants.h"

namespace cpp_core::detail {

double finish_wing(const LaneStart& start, double p, double x, double p_max) {
    if (start.branch == 1) {
        const double s = lane_lower_wing_guess<Pieces::Branch>(p, x, start.s_low, start.p_low, lane_log(-x));
        return refine_lower_wing_in_lanes(s, lane_log(p), x, p_max);
    }
    const double s = lane_upper_wing_guess<Pieces::Branch>(p, x, start.s_high, start.p_high, p_max);
    return refine_upper_wing_in_lanes(s, p_max - p, x);
}

double lets_be_rational_in_lanes(double p, double x) {
    if (p <= 0) return p < 0 ? -DBL_MAX_ : 0.0;
    const double p_max = lane_exp(0.5 * x);  // as the batch form reduces its quotes
    if (p >= p_max) return DBL_MAX_;
    if (x == 0) return TWO_SQRT_2 * erfinv(p);
    const LaneStart start = lane_start<Pieces::Branch>(p, x, p_max);
    if (start.branch == 1 || start.branch == 4) return finish_wing(start, p, x, p_max);
    return refine_central_in_lanes(start.s, p, x, p_max);
}

}  // namespace cpp_core::detail
