// Small dense linear algebra behind the normal equations: a closed-form cofactor inverse of
// a symmetric 3x3 matrix and Gaussian elimination with partial pivoting.
#include <cmath>
#include <vector>

#include "rolling_ols.h"
#include "rolling_ols/detail/linear_algebra.h"

namespace cpp_core {

using detail::eliminate_and_solve;
using detail::SINGULAR_THRESHOLD;

bool invert_3x3_sym(const double (&a)[3][3], double (&out)[3][3]) {
    const double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
    // Cofactor expansion along the first row, the third term added last.
    const double det = (a[0][0] * c00 - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0])) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    // A NaN determinant passes and spreads into the inverse.
    if (std::fabs(det) < SINGULAR_THRESHOLD) return false;
    const double r = 1.0 / det;
    out[0][0] = c00 * r;
    out[0][1] = out[1][0] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) * r;
    out[0][2] = out[2][0] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * r;
    out[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * r;
    out[1][2] = out[2][1] = (a[1][0] * a[0][2] - a[0][0] * a[1][2]) * r;
    out[2][2] = (a[0][0] * a[1][1] - a[1][0] * a[0][1]) * r;
    return true;
}

bool solve_linear_system(std::vector<std::vector<double>>& A, std::vector<double>& b) {
    return eliminate_and_solve(A, static_cast<std::ptrdiff_t>(A.size()), b.data(), nullptr);
}
}  // namespace cpp_core
