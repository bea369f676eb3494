// The finite test applied to every data row of the time-series routines.
#pragma once

#include <cmath>

namespace cpp_core {
namespace detail {

// Largest finite double: NaN and both infinities fail |v| <= LARGEST_FINITE.
constexpr double LARGEST_FINITE = 1.7976931348623157e308;

inline bool is_finite_value(double v) { return std::fabs(v) <= LARGEST_FINITE; }

}  // namespace detail
}  // namespace cpp_core
