// Rolling regression: trailing-window least squares of y on [1, x1, x2], optionally with a
// ridge penalty (Hoerl & Kennard 1970) on all three diagonal entries. The ADF and KPSS tests
// live in src/unitroot/.
//
// O(n) for any window, without drift. The rows are cut into blocks of `window` rows; the
// window ending at row m of block b is a suffix of block b-1 plus a prefix of block b. One
// backward pass over block b-1 stores its suffix sums, one forward pass over block b adds its
// prefix sums to them: every window's sums are two plain sums of at most `window` terms each,
// formed without a single subtraction (so no drift over any length of series, no loss of the
// small terms to a large one that left the window, and a non-finite term stays confined to
// the windows that hold its row). Each row is read twice; the work per row does not depend
// on the window.
//
// Accuracy at any offset and scale. The sums are taken about a shift: for the pair of blocks
// (b-1, b), the values of one usable row next to their border, a row within (or next to) every
// window the pair serves. The centred cross products (Sxy - Sx Sy / k) then lose only the
// digits of the window's spread about that row, not those of the series' level, and the slope
// system is the 2x2 centred one. Singularity and a constant y are judged relative to the
// window's own sums (OLS_COLLINEARITY_TOLERANCE), so multiplying a series by any constant
// changes no decision.
#include "regression.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "detail/finite_value.h"

namespace cpp_core {

using detail::is_finite_value;

namespace {

// Shifted sums of one window or part of one: u = x1 - c1, v = x2 - c2, w = y - cy.
enum Sum { C, SU, SV, SW, SUU, SUV, SVV, SUW, SVW, SWW, NUM_SUMS };

struct Shift {
    double c1 = 0.0, c2 = 0.0, cy = 0.0;
};

// Two doubles in one SSE2 register (the x86-64 baseline: the same bits on every CPU).
typedef double Pair __attribute__((vector_size(16)));
typedef long long PairMask __attribute__((vector_size(16)));

// The ten sums as five pairs, in the order of Sum: (C, SU) (SV, SW) (SUU, SUV) (SVV, SUW)
// (SVW, SWW). Each lane is still its own sum, added in row order.
struct PairSums {
    Pair p[NUM_SUMS / 2];
};

// Unaligned loads and stores of one pair (movupd); the accumulators stay in registers.
inline Pair load_pair(const double* src) { return Pair{src[0], src[1]}; }
inline void store_pair(double* dst, Pair v) {
    dst[0] = v[0];
    dst[1] = v[1];
}
inline void store_sums(const PairSums& s, double* dst) {
    for (int i = 0; i < NUM_SUMS / 2; ++i) store_pair(dst + 2 * i, s.p[i]);
}
inline void add_sums_into(const PairSums& s, double* dst) {
    for (int i = 0; i < NUM_SUMS / 2; ++i) store_pair(dst + 2 * i, load_pair(dst + 2 * i) + s.p[i]);
}

// A row enters a window's sums when y, x1 and x2 are all finite.
inline bool usable_row(const StridedSeries& y, const StridedSeries& x1, const StridedSeries& x2,
                       std::ptrdiff_t j) {
    return is_finite_value(y[j]) && is_finite_value(x1[j]) && is_finite_value(x2[j]);
}

// Adds row j's terms to s (nothing when the row is not usable): the products of Sum's
// order formed two at a time.
inline void add_row_pairs(const StridedSeries& y, const StridedSeries& x1,
                          const StridedSeries& x2, std::ptrdiff_t j, const Shift& sh,
                          PairSums& s) {
    if (!usable_row(y, x1, x2, j)) return;
    const double u = x1[j] - sh.c1, v = x2[j] - sh.c2, w = y[j] - sh.cy;
    s.p[0] += Pair{1.0, u};
    s.p[1] += Pair{v, w};
    s.p[2] += Pair{u, u} * Pair{u, v};
    s.p[3] += Pair{v, u} * Pair{v, w};
    s.p[4] += Pair{v, w} * Pair{w, w};
}

// The values of the usable row nearest to `border` (rows border, border-1, border+1, …),
// searching at most `before` rows before it and `after` rows from it on; zeros when there is
// none (then no window of the pair has a usable row). Row `border`, the first of block b, lies
// in every window that ends in block b.
Shift shift_near(const StridedSeries& y, const StridedSeries& x1, const StridedSeries& x2,
                 std::ptrdiff_t border, std::ptrdiff_t before, std::ptrdiff_t after) {
    for (std::ptrdiff_t d = 0; d < std::max(before + 1, after); ++d) {
        if (d < after && usable_row(y, x1, x2, border + d))
            return {x1[border + d], x2[border + d], y[border + d]};
        if (d >= 1 && d <= before && usable_row(y, x1, x2, border - d))
            return {x1[border - d], x2[border - d], y[border - d]};
    }
    return {};
}

// Cholesky solve of the symmetric 3x3 system A x = b; false when a pivot is at most
// OLS_COLLINEARITY_TOLERANCE of its diagonal entry (or not finite).
bool solve_3x3_spd(const double (&A)[3][3], const double (&b)[3], double (&x)[3]) {
    double L[3][3] = {};
    for (int j = 0; j < 3; ++j) {
        double p = A[j][j];
        for (int k = 0; k < j; ++k) p -= L[j][k] * L[j][k];
        if (!(p > OLS_COLLINEARITY_TOLERANCE * A[j][j]) || !std::isfinite(p)) return false;
        L[j][j] = std::sqrt(p);
        for (int i = j + 1; i < 3; ++i) {
            double s = A[i][j];
            for (int k = 0; k < j; ++k) s -= L[i][k] * L[j][k];
            L[i][j] = s / L[j][j];
        }
    }
    double z[3];
    for (int i = 0; i < 3; ++i) {
        double s = b[i];
        for (int k = 0; k < i; ++k) s -= L[i][k] * z[k];
        z[i] = s / L[i][i];
    }
    for (int i = 2; i >= 0; --i) {
        double s = z[i];
        for (int k = i + 1; k < 3; ++k) s -= L[k][i] * x[k];
        x[i] = s / L[i][i];
    }
    return true;
}

// Turns the shifted sums of the window ending at row i into its five outputs under the ridge
// penalty, every one written (NaN when the window has too few usable rows or the penalised
// system is not solvable; yhat NaN as well when x1[i] or x2[i] is not finite). Windows
// without a penalty are finished by finish_ols_windows.
void finish_ridge_window(const double* s, const Shift& sh, std::ptrdiff_t i, double needed,
                         double ridge_lambda, const StridedSeries& x1, const StridedSeries& x2,
                         const RollingOlsColumns& out) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    out.alpha[i] = out.beta_B[i] = out.beta_Index[i] = out.yhat[i] = out.r2[i] = nan;
    const double k = s[C];  // counts rows by adding 1.0: the exact integer count
    if (k < needed) return;
    const double inv_k = 1.0 / k;
    const double mu = s[SU] * inv_k, mv = s[SV] * inv_k, mw = s[SW] * inv_k;
    // Centred sums (about the window's means); squares floored at 0 against rounding.
    const double cuu = std::max(s[SUU] - s[SU] * mu, 0.0);
    const double cvv = std::max(s[SVV] - s[SV] * mv, 0.0);
    const double cww = std::max(s[SWW] - s[SW] * mw, 0.0);
    const double cuv = s[SUV] - s[SU] * mv;
    const double cuw = s[SUW] - s[SU] * mw;
    const double cvw = s[SVW] - s[SV] * mw;
    const double ybar = sh.cy + mw;
    // y without variation in the window (relative to its sums about the shift): a perfect fit.
    const bool y_constant = !(cww > OLS_COLLINEARITY_TOLERANCE * s[SWW]);
    // (M + lambda I) beta = X'y in the original coordinates, M and X'y rebuilt from the
    // centred sums and the means (every entry a sum of the window's own terms).
    const double ubar = sh.c1 + mu, vbar = sh.c2 + mv;
    const double M[3][3] = {
        {k + ridge_lambda, k * ubar, k * vbar},
        {k * ubar, (cuu + k * ubar * ubar) + ridge_lambda, cuv + k * ubar * vbar},
        {k * vbar, cuv + k * ubar * vbar, (cvv + k * vbar * vbar) + ridge_lambda}};
    const double rhs[3] = {k * ybar, cuw + k * ubar * ybar, cvw + k * vbar * ybar};
    double beta[3];
    if (!solve_3x3_spd(M, rhs, beta)) return;
    const double alpha = beta[0], b1 = beta[1], b2 = beta[2];
    // Residual sum of the penalised fit: its centred part plus k times the residual mean.
    const double e0 = ybar - ((alpha + b1 * ubar) + b2 * vbar);
    const double quad = (b1 * b1 * cuu + 2.0 * b1 * b2 * cuv) + b2 * b2 * cvv;
    const double ssr = std::max(((cww - 2.0 * (b1 * cuw + b2 * cvw)) + quad) + k * e0 * e0, 0.0);
    const double r2 = y_constant ? 1.0 : 1.0 - ssr / cww;
    // A penalty too small for a (near) singular matrix can leave coefficients so large that
    // the residual sum overflows: no estimate rather than coefficients without r2.
    if (!(std::isfinite(alpha) && std::isfinite(b1) && std::isfinite(b2) && std::isfinite(r2)))
        return;
    out.alpha[i] = alpha;
    out.beta_B[i] = b1;
    out.beta_Index[i] = b2;
    out.r2[i] = r2;
    // The fit at row i needs its regressors only; y[i] may be missing. The penalised fit at
    // the regressors' means is ybar - e0.
    const double a = x1[i], b = x2[i];
    if (is_finite_value(a) && is_finite_value(b))
        out.yhat[i] = ((ybar - e0) + b1 * ((a - sh.c1) - mu)) + b2 * ((b - sh.c2) - mv);
}

inline Pair pair_at(const double* p, std::ptrdiff_t k, std::ptrdiff_t k_second) {
    return Pair{p[k], p[k_second]};
}
inline Pair pair_max(Pair a, Pair b) { return a > b ? a : b; }
inline Pair pair_min(Pair a, Pair b) { return a < b ? a : b; }

// The windows k = k0 … k1-1 of one block without a penalty, written to rows row0 + k, two at
// a time in the lanes of a Pair (an odd last window fills both lanes), branch-free. S[k *
// NUM_SUMS + q] holds sum q of window k; u[k], v[k] the shifted regressors of its last row (u
// NaN when either is not finite). A window gets no estimate (all five outputs NaN) when it has
// too few usable rows or collinear slopes: x1 or x2 constant (a copy of the intercept), 1 - rho^2
// of the two at most the tolerance, or a determinant within its rounding noise. r2 is the
// explained over the total sum of squares, clamped to [0, 1] against rounding, and 1 for a
// constant y (a perfect fit).
void finish_ols_windows(const double* S, const double* u, const double* v,
                        const Shift& sh, std::ptrdiff_t k0, std::ptrdiff_t k1, std::ptrdiff_t row0,
                        double needed, const RollingOlsColumns& out) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Pair tol = {OLS_COLLINEARITY_TOLERANCE, OLS_COLLINEARITY_TOLERANCE};
    const Pair zero = {0.0, 0.0}, one = {1.0, 1.0}, nans = {nan, nan};
    const Pair need = {needed, needed};
    const Pair c1 = {sh.c1, sh.c1}, c2 = {sh.c2, sh.c2}, cy = {sh.cy, sh.cy};
    for (std::ptrdiff_t k = k0; k < k1; k += 2) {
        const std::ptrdiff_t k2 = k + 1 < k1 ? k + 1 : k;
        const double* A = S + k * NUM_SUMS;
        const double* B = S + k2 * NUM_SUMS;
        const Pair sc = {A[C], B[C]};
        const Pair su = {A[SU], B[SU]}, sv = {A[SV], B[SV]}, sw = {A[SW], B[SW]};
        const Pair suu = {A[SUU], B[SUU]}, suv = {A[SUV], B[SUV]};
        const Pair svv = {A[SVV], B[SVV]}, suw = {A[SUW], B[SUW]};
        const Pair svw = {A[SVW], B[SVW]}, sww = {A[SWW], B[SWW]};
        const Pair inv_k = one / sc;
        const Pair mu = su * inv_k, mv = sv * inv_k, mw = sw * inv_k;
        const Pair cuu = pair_max(suu - su * mu, zero);
        const Pair cvv = pair_max(svv - sv * mv, zero);
        const Pair cww = pair_max(sww - sw * mw, zero);
        const Pair cuv = suv - su * mv;
        const Pair cuw = suw - su * mw;
        const Pair cvw = svw - sv * mw;
        const Pair det = cuu * cvv - cuv * cuv;
        const Pair noise = {OLS_DETERMINANT_ROUNDING, OLS_DETERMINANT_ROUNDING};
        const PairMask ok = (sc >= need) & (cuu > tol * suu) & (cvv > tol * svv) &
                            (det > tol * (cuu * cvv)) & (det > noise * (suu * svv));
        const Pair inv_det = one / det;
        const Pair b1 = (cvv * cuw - cuv * cvw) * inv_det;
        const Pair b2 = (cuu * cvw - cuv * cuw) * inv_det;
        const Pair alpha = ((cy - b1 * c1) - b2 * c2) + ((mw - b1 * mu) - b2 * mv);
        const Pair fraction = pair_min(pair_max((b1 * cuw + b2 * cvw) / cww, zero), one);
        const Pair r2 = cww > tol * sww ? fraction : one;
        const Pair yhat = ((cy + mw) + b1 * (pair_at(u, k, k2) - mu)) + b2 * (pair_at(v, k, k2) - mv);
        // With values near the ends of the double range the determinant can underflow and the
        // slopes overflow: no estimate then, rather than a partial one (x - x is 0 for finite x).
        const PairMask fitted = ok & ((alpha - alpha) == zero) & ((b1 - b1) == zero) &
                                ((b2 - b2) == zero);
        const Pair o[5] = {fitted ? alpha : nans, fitted ? b1 : nans, fitted ? b2 : nans,
                           fitted ? yhat : nans, fitted ? r2 : nans};
        double* const dst[5] = {out.alpha, out.beta_B, out.beta_Index, out.yhat, out.r2};
        for (int c = 0; c < 5; ++c) {
            dst[c][row0 + k] = o[c][0];
            if (k2 != k) dst[c][row0 + k2] = o[c][1];
        }
    }
}

// Rows between two polls of the stop token (well under a millisecond of work).
constexpr std::ptrdiff_t ROWS_BETWEEN_POLLS = 1 << 14;

// rolling_ols on series of equal length.
void rolling_ols_as_given(const StridedSeries& y_in, const StridedSeries& x1_in,
                          const StridedSeries& x2_in, int window, int min_obs,
                          double ridge_lambda, const RollingOlsColumns& out,
                          const StopToken& stop) {
    // Local copies: the compiler then knows that no store to an output changes a view.
    const StridedSeries y = y_in, x1 = x1_in, x2 = x2_in;
    const std::ptrdiff_t n = y.size;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Rows before the first full window; every later row is written when its window is
    // finished. Filled in chunks between polls: a long prefix is hundreds of megabytes of
    // first-touch writes.
    auto fill_nan = [&](std::ptrdiff_t count) {
        double* const cols[5] = {out.alpha, out.beta_B, out.beta_Index, out.yhat, out.r2};
        for (std::ptrdiff_t from = 0; from < count; from += ROWS_BETWEEN_POLLS) {
            const std::ptrdiff_t to = std::min(count, from + ROWS_BETWEEN_POLLS);
            for (double* c : cols) std::fill(c + from, c + to, nan);
            if (stop.stop_requested()) return false;
        }
        return true;
    };
    const std::ptrdiff_t W = window;
    const std::ptrdiff_t needed = std::max(min_obs, 3);
    // A window of 0 or fewer rows holds no row, a window can never hold more usable rows than
    // it has rows, and a series shorter than the window has no full one: nothing is estimated.
    if (W <= 0 || needed > W || W > n) {
        fill_nan(n);
        return;
    }
    if (!fill_nan(W - 1)) return;
    const double needed_d = static_cast<double>(needed);

    // S[k * NUM_SUMS + q]: sum q over rows (b-1)W + k … bW - 1 of the previous block,
    // k = 1 … W, and 0 for k = W (the window that is exactly block b); the forward pass over
    // block b adds its prefix sums in place, leaving the sums of the window ending at row
    // bW + k - 1.
    const std::size_t stride = static_cast<std::size_t>(W + 1);
    // Window-major: the ten sums of one window side by side, so each row's ten additions are
    // five vector additions.
    // Left uninitialised (block 0 stores its prefix sums instead of adding them): a window of
    // millions of rows would otherwise spend a long, unpolled moment zeroing memory.
    const std::unique_ptr<double[]> buffer(new double[(NUM_SUMS + 2) * stride]);
    double* const S = buffer.get();
    // Shifted regressors of every row of the block (u NaN where either is not finite), for yhat.
    double* const u_row = S + NUM_SUMS * stride;
    double* const v_row = u_row + stride;
    // Counts rows read since the last poll of the stop token; true when the caller wants out.
    std::ptrdiff_t unpolled = 0;
    auto stop_now = [&]() {
        if (++unpolled < ROWS_BETWEEN_POLLS) return false;
        unpolled = 0;
        return stop.stop_requested();
    };
    for (std::ptrdiff_t start = 0; start < n; start += W) {
        const std::ptrdiff_t end = std::min(start + W, n);
        // Windows ending in this block start in the previous block or at `start`, and all of
        // them hold row `start`: shift by the usable row nearest to it.
        const Shift sh = shift_near(y, x1, x2, start, start == 0 ? 0 : W, end - start);
        if (start > 0) {
            PairSums s = {};
            store_sums(s, S + W * NUM_SUMS);
            for (std::ptrdiff_t k = W - 1; k >= 1; --k) {
                add_row_pairs(y, x1, x2, start - W + k, sh, s);
                store_sums(s, S + k * NUM_SUMS);
                if (stop_now()) return;
            }
        }
        PairSums pre = {};
        for (std::ptrdiff_t m = start; m < end; ++m) {
            add_row_pairs(y, x1, x2, m, sh, pre);
            const std::ptrdiff_t k = m - start + 1;
            const double a = x1[m], b = x2[m];
            u_row[k] = is_finite_value(a) && is_finite_value(b) ? a - sh.c1 : nan;
            v_row[k] = b - sh.c2;
            // Block 0 has no previous block: its windows' suffix part is empty.
            if (start == 0)
                store_sums(pre, S + k * NUM_SUMS);
            else
                add_sums_into(pre, S + k * NUM_SUMS);
            if (stop_now()) return;
        }
        // Windows ending in this block: rows max(start, W-1) … end-1, k = row - start + 1.
        const std::ptrdiff_t k0 = std::max(start, W - 1) - start + 1, k1 = end - start + 1;
        if (ridge_lambda > 0) {
            for (std::ptrdiff_t k = k0; k < k1; ++k)
                finish_ridge_window(S + k * NUM_SUMS, sh, start + k - 1, needed_d, ridge_lambda,
                                    x1, x2, out);
        } else {
            finish_ols_windows(S, u_row, v_row, sh, k0, k1, start - 1,
                               needed_d, out);
        }
    }
}

}  // namespace

void rolling_ols(const StridedSeries& y, const StridedSeries& x1, const StridedSeries& x2,
                 int window, int min_obs, double ridge_lambda, const RollingOlsColumns& out,
                 const StopToken& stop) {
    if (x1.size != y.size || x2.size != y.size)
        throw std::runtime_error("Input arrays must have the same length");
    rolling_ols_as_given(y, x1, x2, window, min_obs, ridge_lambda, out, stop);
}

}  // namespace cpp_core
