// W. J. Cody's rational Chebyshev approximations to erf, erfc and erfcx
// (Math. Comp. 23, 1969; routine CALERF of SPECFUN).
#pragma once

namespace cpp_core {

double erf_cody(double x);
double erfc_cody(double x);
double erfcx_cody(double x);                  // exp(x^2) * erfc(x)
double erfcx_cody_above_threshold(double x);  // exp(x^2) * erfc(x) for x > 0.46875, no range checks

}  // namespace cpp_core
