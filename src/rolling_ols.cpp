// Placeholder: being written.
#include "rolling_ols.h"
#include <stdexcept>
namespace cpp_core {
void check_rolling_ols_lengths(const StridedSeries&, const StridedSeries&, const StridedSeries&) {}
void rolling_ols(const StridedSeries&, const StridedSeries&, const StridedSeries&, int, int, double, const RollingOlsColumns&) { throw std::logic_error("not implemented"); }
ScalarResultMap fast_adf(const StridedSeries&, int, const std::string&, const std::string&) { throw std::logic_error("not implemented"); }
ScalarResultMap fast_kpss(const StridedSeries&, const std::string&, const std::string&) { throw std::logic_error("not implemented"); }
}
