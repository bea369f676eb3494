// W. J. Cody's rational Chebyshev approximations to erf, erfc and erfcx
// (Math. Comp. 23, 1969; routine CALERF of SPECFUN).
#pragma once

namespace cpp_core {

// Cody's first breakpoint: below it erf is evaluated directly, above it erfc = exp(-x^2) R(x).
// Code that picks between erf and erfc by argument size uses the same breakpoint.
constexpr double CODY_FIRST_BREAKPOINT = 0.46875;

double erf_cody(double x);
double erfc_cody(double x);
double erfcx_cody(double x);                  // exp(x^2) * erfc(x)
double erfcx_cody_above_threshold(double x);  // exp(x^2) * erfc(x) for x > 0.46875, no range checks

}  // namespace cpp_core
