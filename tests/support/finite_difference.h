// Central differences for the gradient tests of the calibrations' exact derivatives.
#pragma once

#include <algorithm>
#include <cmath>

namespace cpp_core_test {

// Central difference with step h relative to |x| (at least h).
template <class F>
double central(F f, double x, double h) {
    const double dx = h * std::max(1.0, std::fabs(x));
    return (f(x + dx) - f(x - dx)) / (2 * dx);
}

}  // namespace cpp_core_test
