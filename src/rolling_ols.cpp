// Rolling regression: trailing-window least squares of y on [1, x1, x2], optionally with a
// ridge penalty (Hoerl & Kennard 1970) on all three diagonal entries. The solvers, the ADF
// and the KPSS tests live beside this file in rolling_ols/.
//
// Every sum is accumulated from 0.0 in increasing row order and every expression is evaluated
// in the order written, so the results are reproducible to the bit. Counts and indices are
// held in std::ptrdiff_t: the 32-bit arguments can sit at the ends of their range, where
// window - 1, max_lag + 2 or (n - 1) - max_lag would overflow an int.
#include "rolling_ols.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "rolling_ols/detail/linear_algebra.h"

namespace cpp_core {

using detail::is_finite_value;

namespace {

// Sums of one window, in the order of the normal matrix M = [[c, S1, S2], [S1, S11, S12],
// [S2, S12, S22]] and the right-hand side v = [Sy, S1y, S2y]; Syy for the R^2.
enum Sum { C, S1, S2, S11, S12, S22, SY, S1Y, S2Y, SYY, NUM_SUMS };

// The ten terms one usable row adds to the sums, indexed by Sum.
struct RowTerms {
    double t[NUM_SUMS];
};

// Loads row j; false when y, x1 or x2 is NaN or infinite there (the row then adds nothing).
inline bool load_row(const StridedSeries& y, const StridedSeries& x1, const StridedSeries& x2,
                     std::ptrdiff_t j, RowTerms& r) {
    const double yv = y[j];
    const double u = x1[j];
    const double v = x2[j];
    if (!(is_finite_value(yv) && is_finite_value(u) && is_finite_value(v))) return false;
    r.t[C] = 1.0;
    r.t[S1] = u;
    r.t[S2] = v;
    r.t[S11] = u * u;
    r.t[S12] = u * v;
    r.t[S22] = v * v;
    r.t[SY] = yv;
    r.t[S1Y] = u * yv;
    r.t[S2Y] = v * yv;
    r.t[SYY] = yv * yv;
    return true;
}

// Accumulates the sums Q0 … Q1-1 of the W consecutive windows ending at rows i0 … i0+W-1
// (each of `window` rows, window >= W) in one pass over rows i0-window+1 … i0+W-1. Each row
// is loaded and multiplied out once and added to every window that contains it; rows arrive
// in increasing order, so every window's sum is exactly its own sum taken from its first row.
//
// At the two ragged ends a row is added to the lanes that do not contain it as +0.0 instead of
// being skipped. That changes no bit: an accumulator starts at +0.0 and can never become -0.0
// (x + y is -0.0 only when both are -0.0), and X + (+0.0) == X for every other X, NaN and
// infinities included. With every lane index a compile-time constant, the W x (Q1-Q0)
// accumulators stay in registers and each sum's W lanes are added as SIMD vectors.
template <int W, int Q0, int Q1>
void accumulate_windows(const StridedSeries& y, const StridedSeries& x1, const StridedSeries& x2,
                        std::ptrdiff_t i0, std::ptrdiff_t window, double (&out)[NUM_SUMS][W]) {
    constexpr int NQ = Q1 - Q0;
    double acc[NQ][W];
    for (int q = 0; q < NQ; ++q)
        for (int a = 0; a < W; ++a) acc[q][a] = 0.0;
    const std::ptrdiff_t first = i0 - window + 1;
    RowTerms r;
    // Head: row first + h belongs to lanes 0 … h.
    for (int h = 0; h < W - 1; ++h) {
        if (!load_row(y, x1, x2, first + h, r)) continue;
        for (int q = 0; q < NQ; ++q)
            for (int a = 0; a < W; ++a) acc[q][a] += a <= h ? r.t[Q0 + q] : 0.0;
    }
    // Interior: rows first+W-1 … i0 belong to every lane.
    for (std::ptrdiff_t j = first + (W - 1); j <= i0; ++j) {
        if (!load_row(y, x1, x2, j, r)) continue;
        for (int q = 0; q < NQ; ++q)
            for (int a = 0; a < W; ++a) acc[q][a] += r.t[Q0 + q];
    }
    // Tail: row i0 + h belongs to lanes h … W-1.
    for (int h = 1; h < W; ++h) {
        if (!load_row(y, x1, x2, i0 + h, r)) continue;
        for (int q = 0; q < NQ; ++q)
            for (int a = 0; a < W; ++a) acc[q][a] += a >= h ? r.t[Q0 + q] : 0.0;
    }
    for (int q = 0; q < NQ; ++q)
        for (int a = 0; a < W; ++a) out[Q0 + q][a] = acc[q][a];
}

// All ten sums of W consecutive windows, in two passes of five sums each so that the lane
// accumulators of a pass fit the SIMD register file.
template <int W>
void window_sums(const StridedSeries& y, const StridedSeries& x1, const StridedSeries& x2,
                 std::ptrdiff_t i0, std::ptrdiff_t window, double (&out)[NUM_SUMS][W]) {
    accumulate_windows<W, C, S22>(y, x1, x2, i0, window, out);
    accumulate_windows<W, S22, NUM_SUMS>(y, x1, x2, i0, window, out);
}

// Turns the sums of the window ending at row i into its five outputs (left NaN when the
// window has too few usable rows or a singular normal matrix).
void finish_window(const double (&s)[NUM_SUMS], std::ptrdiff_t i, std::ptrdiff_t needed,
                   double ridge_lambda, const StridedSeries& y, const StridedSeries& x1,
                   const StridedSeries& x2, const RollingOlsColumns& out) {
    // c counts usable rows by adding 1.0, so it equals the integer count exactly.
    const auto k = static_cast<std::ptrdiff_t>(s[C]);
    if (k < needed) return;
    double M[3][3] = {{s[C], s[S1], s[S2]}, {s[S1], s[S11], s[S12]}, {s[S2], s[S12], s[S22]}};
    if (ridge_lambda > 0) {
        M[0][0] += ridge_lambda;
        M[1][1] += ridge_lambda;
        M[2][2] += ridge_lambda;
    }
    double N[3][3];
    if (!invert_3x3_sym(M, N)) return;
    const double alpha = (N[0][0] * s[SY] + N[0][1] * s[S1Y]) + N[0][2] * s[S2Y];
    const double b1 = (N[1][0] * s[SY] + N[1][1] * s[S1Y]) + N[1][2] * s[S2Y];
    const double b2 = (N[2][0] * s[SY] + N[2][1] * s[S1Y]) + N[2][2] * s[S2Y];
    out.alpha[i] = alpha;
    out.beta_B[i] = b1;
    out.beta_Index[i] = b2;
    const double yi = y[i];
    const double u = x1[i];
    const double v = x2[i];
    if (!(is_finite_value(yi) && is_finite_value(u) && is_finite_value(v))) return;
    out.yhat[i] = (u * b1 + alpha) + v * b2;
    const double kd = static_cast<double>(k);
    const double mean = s[SY] / kd;
    const double sst = s[SYY] - mean * (kd * mean);
    // The residual sum is Syy - beta.v; with a ridge penalty the same (unpenalised) form.
    out.r2[i] = sst > 1e-9 ? 1 - (s[SYY] - ((alpha * s[SY] + b1 * s[S1Y]) + b2 * s[S2Y])) / sst
                           : 1.0;
}

// Number of windows accumulated together; the lanes of one sum fill two SSE2 registers.
constexpr int LANES = 4;

}  // namespace

void rolling_ols(const StridedSeries& y, const StridedSeries& x1, const StridedSeries& x2,
                 int window, int min_obs, double ridge_lambda, const RollingOlsColumns& out) {
    if (x1.size != y.size || x2.size != y.size)
        throw std::runtime_error("Input arrays must have the same length");
    const std::ptrdiff_t n = y.size;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::fill(out.alpha, out.alpha + n, nan);
    std::fill(out.beta_B, out.beta_B + n, nan);
    std::fill(out.beta_Index, out.beta_Index + n, nan);
    std::fill(out.yhat, out.yhat + n, nan);
    std::fill(out.r2, out.r2 + n, nan);
    // A window of 0 or fewer rows holds no row: nothing is ever estimated.
    if (window <= 0) return;
    const std::ptrdiff_t w = window;
    const std::ptrdiff_t needed = std::max(min_obs, 3);
    // A window can never hold more usable rows than it has rows.
    if (needed > w) return;
    std::ptrdiff_t i = w - 1;
    if (w >= LANES) {
        double acc[NUM_SUMS][LANES];
        for (; i + (LANES - 1) < n; i += LANES) {
            window_sums<LANES>(y, x1, x2, i, w, acc);
            for (int a = 0; a < LANES; ++a) {
                double s[NUM_SUMS];
                for (int q = 0; q < NUM_SUMS; ++q) s[q] = acc[q][a];
                finish_window(s, i + a, needed, ridge_lambda, y, x1, x2, out);
            }
        }
    }
    for (; i < n; ++i) {
        double acc[NUM_SUMS][1];
        window_sums<1>(y, x1, x2, i, w, acc);
        double s[NUM_SUMS];
        for (int q = 0; q < NUM_SUMS; ++q) s[q] = acc[q][0];
        finish_window(s, i, needed, ridge_lambda, y, x1, x2, out);
    }
}

}  // namespace cpp_core
