// Placeholder: being written.
#include "lets_be_rational.h"
#include <limits>
namespace cpp_core {
double ImpliedBlackVolatility(double, double, double, double, double) { return std::numeric_limits<double>::quiet_NaN(); }
}
