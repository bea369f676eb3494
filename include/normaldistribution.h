// The standard normal distribution function, its inverse and the inverse error function.
#pragma once

namespace cpp_core {

double norm_cdf(double z);
double inverse_norm_cdf(double p);
double erfinv(double x);

}  // namespace cpp_core
