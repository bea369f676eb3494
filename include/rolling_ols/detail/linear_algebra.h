// Internals shared by the time-series solvers: the finite test applied to every data row, the
// singularity threshold, and Gaussian elimination with partial pivoting on one or two
// right-hand sides (used by solve_linear_system and by the ADF lag search).
#pragma once

#include <cmath>
#include <cstddef>
#include <utility>

namespace cpp_core {
namespace detail {

// A determinant or pivot of magnitude strictly below this is treated as singular.
constexpr double SINGULAR_THRESHOLD = 1e-12;
// Finite test used on every data row: NaN and both infinities fail it.
constexpr double LARGEST_FINITE = 1.7976931348623157e308;

inline bool is_finite_value(double v) { return std::fabs(v) <= LARGEST_FINITE; }

// Gaussian elimination with partial pivoting, applied to one or two right-hand sides.
// Rows are accessed as A[r][c] and exchanged with swap(A[c], A[pivot]), which swaps the
// storage of row vectors or row pointers. The operations on each right-hand side depend only
// on A, so a second right-hand side gets exactly the bits a separate solve would give it.
template <class Rows>
bool eliminate_and_solve(Rows& A, std::ptrdiff_t n, double* b, double* b2) {
    if (n == 0) return true;
    for (std::ptrdiff_t c = 0; c < n; ++c) {
        // Strictly greater: ties keep the upper row and a NaN never displaces best.
        double best = std::fabs(A[c][c]);
        std::ptrdiff_t pivot = c;
        for (std::ptrdiff_t k = c + 1; k < n; ++k) {
            const double m = std::fabs(A[k][c]);
            if (m > best) {
                best = m;
                pivot = k;
            }
        }
        if (best < SINGULAR_THRESHOLD) return false;
        if (pivot != c) {
            using std::swap;
            swap(A[c], A[pivot]);
            swap(b[c], b[pivot]);
            if (b2 != nullptr) swap(b2[c], b2[pivot]);
        }
        if (c == n - 1) break;
        const auto& Ac = A[c];
        const double bc = b[c];
        const double b2c = b2 != nullptr ? b2[c] : 0.0;
        for (std::ptrdiff_t r = c + 1; r < n; ++r) {
            auto& Ar = A[r];
            const double f = Ar[c] / Ac[c];
            b[r] = b[r] - bc * f;
            if (b2 != nullptr) b2[r] = b2[r] - b2c * f;
            // Column c is included: the eliminated entry becomes (near) zero, not skipped.
            for (std::ptrdiff_t j = c; j < n; ++j) Ar[j] = Ar[j] - Ac[j] * f;
        }
    }
    for (std::ptrdiff_t i = n - 1; i >= 0; --i) {
        const auto& Ai = A[i];
        double s = 0.0;
        for (std::ptrdiff_t j = i + 1; j < n; ++j) s = s + b[j] * Ai[j];
        b[i] = (b[i] - s) / Ai[i];
        if (b2 != nullptr) {
            double s2 = 0.0;
            for (std::ptrdiff_t j = i + 1; j < n; ++j) s2 = s2 + b2[j] * Ai[j];
            b2[i] = (b2[i] - s2) / Ai[i];
        }
    }
    return true;
}


}  // namespace detail
}  // namespace cpp_core
