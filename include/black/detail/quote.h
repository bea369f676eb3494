// Reductions of a quote shared by the Black and the Bachelier pricers and inversions: the
// intrinsic value, the time value left above it, and sqrt(T).
#pragma once

#include <cmath>

namespace cpp_core::detail {

// Undiscounted intrinsic value max(d, 0) of the option of type theta (theta < 0 a put), d the
// call's F - K or the put's K - F; a NaN difference passes through.
inline double intrinsic_value(double F, double K, double theta) {
    const double d = theta < 0 ? K - F : F - K;
    return d < 0 ? 0.0 : d;
}

// The time value price - (a - b) of an in-the-money price, d = a - b > 0 being the rounded
// intrinsic value. The rounding error e of a - b (Knuth's two-sum, a - b = d + e exactly) is
// taken off too, so that the time value is that of the exact intrinsic value: deep in the money
// it is the size of the rounding of the price. price - d itself is exact there (Sterbenz), and
// so is the sign of (price - d) - e: positive exactly when the price is above the exact
// intrinsic value, which then always gets a time value (a price equal to the rounded d, say,
// whose exact intrinsic value is below it). A price at or above d but not above the exact
// intrinsic value counts as the intrinsic value (0); prices below d, and any price when F or K
// is infinite (e is NaN), keep price - d. Written with selections rather than branches, so
// that a loop over a chain vectorises.
inline double time_value_in_the_money(double price, double a, double b, double d) {
    const double bb = d - a;
    const double e = (a - (d - bb)) + (-b - bb);
    const double over = price - d;
    const double over_exact = over - e;
    const double at_or_above = over_exact > 0 ? over_exact : 0.0;
    return over >= 0 && std::isfinite(e) ? at_or_above : over;
}

// sqrt(T), with T = -0.0 taken as T = 0 (T + 0.0 is +0.0 there and T everywhere else), so that
// it does not flip the sign of a volatility or of the below-intrinsic sentinel.
inline double root_of_time(double T) { return std::sqrt(T + 0.0); }

}  // namespace cpp_core::detail
