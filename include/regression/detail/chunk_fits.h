// The least-squares fits of a chunk of windows with K regressors (K known when compiling), as
// one loop over the windows on a structure of arrays that the compiler puts on SIMD registers.
//
// Each window is given by its sums about a shift (cx, cy) in the layout of rolling least squares
// (m, s_x[K], s_y, S_xx upper triangle row by row, S_xy[K], S_yy). The arithmetic is that of the
// window-by-window solver, operation for operation, so both give the same bits: centred normal
// equations A beta = g, A = L L' by Cholesky with the reciprocals of L's diagonal, beta by two
// triangular solves, SSR = T - |L^-1 g|^2, and (X'X)^-1 from L^-1 for the standard errors.
// Instead of leaving a window at its first collinear pivot, every window is computed through and
// a mask says which have a fit: the square roots, divisions and selections then run on every
// lane, which needs math functions that leave errno alone (-fno-math-errno) and operations that
// may be evaluated whether or not their result is used (-fno-trapping-math) for this file.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>

#include "regression.h"

namespace cpp_core::detail {

// The loops over the K regressors are unrolled completely, so that the loop over the windows is
// straight-line code the vectoriser takes.
#define CPP_CORE_UNROLL _Pragma("GCC unroll 16")

// Windows fitted together (the columns of ChunkFits).
constexpr std::ptrdiff_t FIT_CHUNK_ROWS = 64;

template <std::ptrdiff_t K>
struct ChunkFits {
    static constexpr std::ptrdiff_t SUMS = 3 + 2 * K + K * (K + 1) / 2;
    static constexpr std::ptrdiff_t SX = 1, SY = 1 + K, SXX = 2 + K, SXY = 2 + K + K * (K + 1) / 2,
                                    SYY = 2 + 2 * K + K * (K + 1) / 2;
    static constexpr std::ptrdiff_t N = FIT_CHUNK_ROWS;

    // Inputs: one column per window of its sums and its own row's regressors; the shift of the
    // sums, which every window of a chunk shares (a chunk lies in one block of rows).
    double sums[SUMS][N];
    double x[K][N];
    double cx[K], cy;
    // Outputs, coefficient j in row j (the constant first when there is one): whether the
    // window has a fit (1 or 0; the other outputs are meaningless where it is 0), the fit.
    double has_fit[N];
    double params[K + 1][N], bse[K + 1][N], tvalues[K + 1][N], rsquared[N], fitted[N];
};

// Fits the windows 0 … count-1 of `c` (count <= FIT_CHUNK_ROWS); see the file comment.
template <std::ptrdiff_t K, bool CONSTANT>
inline void fit_chunk(ChunkFits<K>& __restrict c, std::ptrdiff_t count) {
    using F = ChunkFits<K>;
    constexpr std::ptrdiff_t P = K + (CONSTANT ? 1 : 0);
    constexpr std::ptrdiff_t OFF = CONSTANT ? 1 : 0;
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double LARGEST = std::numeric_limits<double>::max();
    for (std::ptrdiff_t w = 0; w < count; ++w) {
        const double m = c.sums[0][w];
        const double inv_m = CONSTANT ? 1.0 / m : 0.0;
        double a[K][K], inv[K][K], g[K], mean[K], wv[K], beta[K];
        CPP_CORE_UNROLL
        for (std::ptrdiff_t r = 0; r < K; ++r) {
            const double sr = c.sums[F::SX + r][w];
            CPP_CORE_UNROLL
            for (std::ptrdiff_t q = r; q < K; ++q) a[r][q] = c.sums[F::SXX + r * K - r * (r - 1) / 2 + (q - r)][w] - sr * c.sums[F::SX + q][w] * inv_m;
            g[r] = c.sums[F::SXY + r][w] - sr * c.sums[F::SY][w] * inv_m;
            mean[r] = c.cx[r] + c.sums[F::SX + r][w] * inv_m;
        }
        const double sy = c.sums[F::SY][w];
        const double tss = c.sums[F::SYY][w] - sy * sy * inv_m;
        const double ymean = c.cy + sy * inv_m;
        bool ok = true;
        CPP_CORE_UNROLL
        for (std::ptrdiff_t j = 0; j < K; ++j) {
            const double diag = a[j][j];
            double pivot = diag;
            CPP_CORE_UNROLL
            for (std::ptrdiff_t q = 0; q < j; ++q) pivot -= a[j][q] * a[j][q];
            ok = ok & (pivot > OLS_COLLINEARITY_TOLERANCE * diag) & (std::fabs(pivot) <= LARGEST);
            const double ljj = std::sqrt(pivot);
            const double rjj = 1.0 / ljj;
            a[j][j] = ljj;
            inv[j][j] = rjj;
            CPP_CORE_UNROLL
            for (std::ptrdiff_t i = j + 1; i < K; ++i) {
                double s = a[j][i];  // upper entry (j, i) = A(i, j)
                CPP_CORE_UNROLL
                for (std::ptrdiff_t q = 0; q < j; ++q) s -= a[i][q] * a[j][q];
                a[i][j] = s * rjj;
            }
        }
        double explained = 0.0;
        CPP_CORE_UNROLL
        for (std::ptrdiff_t i = 0; i < K; ++i) {
            double s = g[i];
            CPP_CORE_UNROLL
            for (std::ptrdiff_t q = 0; q < i; ++q) s -= a[i][q] * wv[q];
            wv[i] = s * inv[i][i];
            explained += wv[i] * wv[i];
        }
        CPP_CORE_UNROLL
        for (std::ptrdiff_t i = K - 1; i >= 0; --i) {
            double s = wv[i];
            CPP_CORE_UNROLL
            for (std::ptrdiff_t q = i + 1; q < K; ++q) s -= a[q][i] * beta[q];
            beta[i] = s * inv[i][i];
        }
        const double unexplained = tss - explained;
        const double ssr = unexplained < 0.0 ? 0.0 : unexplained;
        const double dof = m - static_cast<double>(P);
        ok = ok & (dof >= 0.0);
        const double s2 = dof > 0.0 ? ssr / dof : NaN;
        CPP_CORE_UNROLL
        for (std::ptrdiff_t j = 0; j < K; ++j) {
            CPP_CORE_UNROLL
            for (std::ptrdiff_t i = j + 1; i < K; ++i) {
                double s = 0.0;
                CPP_CORE_UNROLL
                for (std::ptrdiff_t q = j; q < i; ++q) s -= a[i][q] * inv[q][j];
                inv[i][j] = s * inv[i][i];
            }
        }
        c.has_fit[w] = ok ? 1.0 : 0.0;
        double fitted = 0.0;
        if (CONSTANT) {
            double alpha = ymean;
            CPP_CORE_UNROLL
            for (std::ptrdiff_t j = 0; j < K; ++j) alpha -= mean[j] * beta[j];
            double quad = 0.0;  // xbar' A^-1 xbar = |L^-1 xbar|^2
            CPP_CORE_UNROLL
            for (std::ptrdiff_t r = 0; r < K; ++r) {
                double u = 0.0;
                CPP_CORE_UNROLL
                for (std::ptrdiff_t q = 0; q <= r; ++q) u += inv[r][q] * mean[q];
                quad += u * u;
            }
            const double se = std::sqrt(s2 * (1.0 / m + quad));
            c.params[0][w] = alpha;
            c.bse[0][w] = se;
            c.tvalues[0][w] = alpha / se;
            fitted = alpha;
        }
        CPP_CORE_UNROLL
        for (std::ptrdiff_t j = 0; j < K; ++j) {
            double d = 0.0;  // (A^-1)_jj = sum_r (L^-1)_rj^2
            CPP_CORE_UNROLL
            for (std::ptrdiff_t r = j; r < K; ++r) d += inv[r][j] * inv[r][j];
            const double se = std::sqrt(s2 * d);
            c.params[OFF + j][w] = beta[j];
            c.bse[OFF + j][w] = se;
            c.tvalues[OFF + j][w] = beta[j] / se;
        }
        c.rsquared[w] = 1.0 - ssr / tss;
        CPP_CORE_UNROLL
        for (std::ptrdiff_t j = 0; j < K; ++j) fitted += c.x[j][w] * beta[j];
        c.fitted[w] = fitted;
    }
}

}  // namespace cpp_core::detail

#undef CPP_CORE_UNROLL
