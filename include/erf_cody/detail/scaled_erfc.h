// Internals of Cody's error functions, exposed for the native tests, the fuzz targets and the
// output dump only.
#pragma once

namespace cpp_core {
namespace detail {

// erfcx(x) = exp(x^2) erfc(x) for x > CODY_FIRST_BREAKPOINT (or NaN) without range checks:
// the rational part of erfcx_cody, equal to it to the bit on that range. Other arguments are
// outside its domain (the result is meaningless there).
double erfcx_cody_above_threshold(double x);

}  // namespace detail
}  // namespace cpp_core
