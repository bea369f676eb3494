// Rolling least squares with any number of regressors, without drift and in O(p^2) per row.
//
// A window i - W + 1 … i lies in at most two consecutive blocks of W rows: the tail of block
// b - 1 and the head of block b. Its sums are the suffix sum of block b - 1 from i - W + 1 plus
// the prefix sum of block b up to i: both are accumulated by additions only, so no row is ever
// subtracted and nothing drifts or cancels along the series (the two-stack form of a sliding
// aggregate). Both are taken about one data row of block b (the shift), which every window
// ending in block b holds or lies near: with a constant the centred cross products then carry
// no offset of the levels, and the fit is the same.
//
// From the window's sums about the shift c (count m, first sums s_x and s_y, cross products
// S_xx, S_xy, S_yy), the centred ones are A = S_xx - s_x s_x' / m, g = S_xy - s_x s_y / m and
// T = S_yy - s_y^2 / m (the shift lies within the data, so the corrections are of the size of
// the spread). With A = L L': beta = A^-1 g, SSR = T - |L^-1 g|^2, and (X'X)^-1 for the
// standard errors is A^-1 for the slopes and 1/m + xbar' A^-1 xbar for the intercept.
// Without a constant the sums are raw (c = 0) and A = X'X, g = X'y, T = y'y.
//
// The rows go in chunks: first each row's window sums (a chain of additions along the rows), then
// the fits, which are independent. With one to four regressors the count is a template parameter
// and a chunk's fits run as one loop on SIMD lanes (regression/detail/chunk_fits.h); with more,
// WindowSolver fits them one by one with the same arithmetic.
#include "regression/rolling_least_squares.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "detail/finite_value.h"
#include "regression/detail/chunk_fits.h"

namespace cpp_core {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::ptrdiff_t ROWS_BETWEEN_POLLS = 4096;
// Rows whose window sums are formed before they are fitted (see the main loop).
constexpr std::ptrdiff_t SOLVE_CHUNK_ROWS = detail::FIT_CHUNK_ROWS;
// Regressor counts with a kernel of their own, the count known when compiling (loops unrolled,
// the working state on the stack): one or two regressors are most fits (a pair's hedge ratio,
// a stock on its index), and the general kernel costs 3.5 times as much there.
constexpr std::ptrdiff_t FIXED_COLUMNS_MAX = 4;

// The regressor count: KC when KC > 0 (a constant the compiler folds), else given at run time.
template <std::ptrdiff_t KC>
struct Columns {
    explicit Columns(std::ptrdiff_t) {}
    static constexpr std::ptrdiff_t k = KC;
};
template <>
struct Columns<0> {
    explicit Columns(std::ptrdiff_t k_) : k(k_) {}
    std::ptrdiff_t k;
};

// N doubles: on the stack when the count is fixed, else on the heap.
template <std::ptrdiff_t KC, std::ptrdiff_t N>
struct Values {
    explicit Values(std::ptrdiff_t) {}
    double& operator[](std::ptrdiff_t i) { return v[i]; }
    const double& operator[](std::ptrdiff_t i) const { return v[i]; }
    double* data() { return v; }
    const double* data() const { return v; }
    double v[N > 0 ? N : 1] = {};
};
template <std::ptrdiff_t N>
struct Values<0, N> {
    explicit Values(std::ptrdiff_t size) : v(static_cast<std::size_t>(size)) {}
    double& operator[](std::ptrdiff_t i) { return v[static_cast<std::size_t>(i)]; }
    const double& operator[](std::ptrdiff_t i) const { return v[static_cast<std::size_t>(i)]; }
    double* data() { return v.data(); }
    const double* data() const { return v.data(); }
    std::vector<double> v;
};

// Layout of one aggregate: m, s_x[k], s_y, S_xx upper triangle row by row, S_xy[k], S_yy.
template <std::ptrdiff_t KC>
struct Layout : Columns<KC> {
    using Columns<KC>::k;
    explicit Layout(std::ptrdiff_t k_) : Columns<KC>(k_) {}
    static constexpr std::ptrdiff_t sx = 1;
    std::ptrdiff_t sy() const { return 1 + k; }
    std::ptrdiff_t sxx() const { return 2 + k; }
    std::ptrdiff_t sxy() const { return 2 + k + k * (k + 1) / 2; }
    std::ptrdiff_t syy() const { return 2 + 2 * k + k * (k + 1) / 2; }
    std::ptrdiff_t size() const { return 3 + 2 * k + k * (k + 1) / 2; }
};
template <std::ptrdiff_t KC>
constexpr std::ptrdiff_t AGGREGATE_SIZE = 3 + 2 * KC + KC * (KC + 1) / 2;

template <std::ptrdiff_t KC>
class RowReader {
public:
    RowReader(const StridedSeries& y, const RegressorMatrix& X) : y_(y), X_(X), x_(X.columns) {}
    // Loads row i; false when it is not usable.
    bool load(std::ptrdiff_t i) {
        yv_ = y_[i];
        bool ok = detail::is_finite_value(yv_);
        for (std::ptrdiff_t j = 0; j < columns(); ++j) {
            x_[j] = X_(i, j);
            ok = ok && detail::is_finite_value(x_[j]);
        }
        return ok;
    }
    double y() const { return yv_; }
    const Values<KC, KC>& x() const { return x_; }
    std::ptrdiff_t columns() const { return KC > 0 ? KC : X_.columns; }

private:
    const StridedSeries& y_;
    const RegressorMatrix& X_;
    Values<KC, KC> x_;
    double yv_ = 0.0;
};

// to = from + the row's products about (cx, cy) (to and from may be the same). Inlined: called
// twice a row, a call costs as much as the few products of one or two regressors.
template <std::ptrdiff_t KC>
__attribute__((always_inline)) inline void add_row(const Layout<KC>& L, const Values<KC, KC>& x,
                                                   double y, const Values<KC, KC>& cx, double cy,
                                                   Values<KC, KC>& dx, const double* from, double* to) {
    const std::ptrdiff_t k = L.k;
    for (std::ptrdiff_t j = 0; j < k; ++j) dx[j] = x[j] - cx[j];
    const double dy = y - cy;
    to[0] = from[0] + 1.0;
    std::ptrdiff_t sxx = L.sxx();
    for (std::ptrdiff_t r = 0; r < k; ++r) {
        const double xr = dx[r];
        to[L.sx + r] = from[L.sx + r] + xr;
        for (std::ptrdiff_t c = r; c < k; ++c, ++sxx) to[sxx] = from[sxx] + xr * dx[c];
        to[L.sxy() + r] = from[L.sxy() + r] + xr * dy;
    }
    to[L.sy()] = from[L.sy()] + dy;
    to[L.syy()] = from[L.syy()] + dy * dy;
}

// The fit of one window from its aggregate; writes row i of the outputs.
template <std::ptrdiff_t KC>
class WindowSolver {
public:
    WindowSolver(const Layout<KC>& L, bool constant)
        : L_(L), constant_(constant), p_(L.k + (constant ? 1 : 0)), A_(L.k * L.k), g_(L.k),
          w_(L.k), beta_(L.k), mean_(L.k), inv_(L.k * L.k) {}

    std::ptrdiff_t coefficients() const { return p_; }

    // False when the window has no fit (collinear, or fewer rows than coefficients).
    bool solve(const double* agg, const Values<KC, KC>& cx, double cy) {
        const std::ptrdiff_t k = L_.k;
        m_ = agg[0];
        const double* sxx = agg + L_.sxx();
        const double inv_m = constant_ ? 1.0 / m_ : 0.0;
        for (std::ptrdiff_t r = 0; r < k; ++r) {
            const double sr = agg[L_.sx + r];
            for (std::ptrdiff_t c = r; c < k; ++c) A_[r * k + c] = *sxx++ - sr * agg[L_.sx + c] * inv_m;
            g_[r] = agg[L_.sxy() + r] - sr * agg[L_.sy()] * inv_m;
            mean_[r] = cx[r] + agg[L_.sx + r] * inv_m;
        }
        tss_ = agg[L_.syy()] - agg[L_.sy()] * agg[L_.sy()] * inv_m;
        ymean_ = cy + agg[L_.sy()] * inv_m;
        // Cholesky A = L L', L stored in the lower triangle (A_[r * k + c], c <= r), and the
        // reciprocals of its diagonal on the diagonal of L^-1: the triangular solves below
        // multiply by them, keeping divisions (the longest latencies of a window's fit after
        // the square roots) off the chain that links them.
        for (std::ptrdiff_t j = 0; j < k; ++j) {
            const double diag = A_[j * k + j];
            double pivot = diag;
            for (std::ptrdiff_t q = 0; q < j; ++q) pivot -= A_[j * k + q] * A_[j * k + q];
            if (!(pivot > OLS_COLLINEARITY_TOLERANCE * diag) || !std::isfinite(pivot)) return false;
            const double ljj = std::sqrt(pivot);
            const double rjj = 1.0 / ljj;
            A_[j * k + j] = ljj;
            inv_[j * k + j] = rjj;
            for (std::ptrdiff_t i = j + 1; i < k; ++i) {
                double s = A_[j * k + i];  // upper entry (j, i) = A(i, j)
                for (std::ptrdiff_t q = 0; q < j; ++q) s -= A_[i * k + q] * A_[j * k + q];
                A_[i * k + j] = s * rjj;
            }
        }
        // w = L^-1 g, beta = L'^-1 w.
        double explained = 0.0;
        for (std::ptrdiff_t i = 0; i < k; ++i) {
            double s = g_[i];
            for (std::ptrdiff_t q = 0; q < i; ++q) s -= A_[i * k + q] * w_[q];
            w_[i] = s * inv_[i * k + i];
            explained += w_[i] * w_[i];
        }
        for (std::ptrdiff_t i = k - 1; i >= 0; --i) {
            double s = w_[i];
            for (std::ptrdiff_t q = i + 1; q < k; ++q) s -= A_[q * k + i] * beta_[q];
            beta_[i] = s * inv_[i * k + i];
        }
        ssr_ = std::max(tss_ - explained, 0.0);
        // As many rows as coefficients: an exact fit, without standard errors.
        const double dof = m_ - static_cast<double>(p_);
        if (dof < 0.0) return false;
        s2_ = dof > 0.0 ? ssr_ / dof : NaN;
        // L^-1, lower triangular, row by row: inv_[i * k + j] for j < i (the diagonal is set).
        for (std::ptrdiff_t j = 0; j < k; ++j) {
            for (std::ptrdiff_t i = j + 1; i < k; ++i) {
                double s = 0.0;
                for (std::ptrdiff_t q = j; q < i; ++q) s -= A_[i * k + q] * inv_[q * k + j];
                inv_[i * k + j] = s * inv_[i * k + i];
            }
        }
        return true;
    }

    void write(std::ptrdiff_t i, const RollingLeastSquaresOutput& out, const Values<KC, KC>* x_row) const {
        const std::ptrdiff_t k = L_.k;
        const std::ptrdiff_t row = i * (out.row_step != 0 ? out.row_step : p_);
        const std::ptrdiff_t step = out.coefficient_step;
        double* params = out.params + row;
        double* bse = out.bse + row;
        double* tval = out.tvalues + row;
        std::ptrdiff_t off = 0;
        if (constant_) {
            double alpha = ymean_;
            for (std::ptrdiff_t j = 0; j < k; ++j) alpha -= mean_[j] * beta_[j];
            // xbar' A^-1 xbar = |L^-1 xbar|^2
            double quad = 0.0;
            for (std::ptrdiff_t r = 0; r < k; ++r) {
                double u = 0.0;
                for (std::ptrdiff_t q = 0; q <= r; ++q) u += inv_[r * k + q] * mean_[q];
                quad += u * u;
            }
            params[0] = alpha;
            bse[0] = std::sqrt(s2_ * (1.0 / m_ + quad));
            tval[0] = alpha / bse[0];
            off = step;
        }
        for (std::ptrdiff_t j = 0; j < k; ++j) {
            // (A^-1)_jj = sum_r (L^-1)_rj^2
            double d = 0.0;
            for (std::ptrdiff_t r = j; r < k; ++r) d += inv_[r * k + j] * inv_[r * k + j];
            const double se = std::sqrt(s2_ * d);
            params[off + j * step] = beta_[j];
            bse[off + j * step] = se;
            tval[off + j * step] = beta_[j] / se;
        }
        out.rsquared[i] = 1.0 - ssr_ / tss_;
        if (x_row != nullptr) {
            double f = constant_ ? params[0] : 0.0;
            for (std::ptrdiff_t j = 0; j < k; ++j) f += (*x_row)[j] * beta_[j];
            out.fitted[i] = f;
        } else {
            out.fitted[i] = NaN;
        }
    }

private:
    const Layout<KC>& L_;
    bool constant_;
    std::ptrdiff_t p_;
    Values<KC, KC * KC> A_;
    Values<KC, KC> g_, w_, beta_, mean_;
    Values<KC, KC * KC> inv_;
    double m_ = 0.0, tss_ = 0.0, ssr_ = 0.0, s2_ = 0.0, ymean_ = 0.0;
};

// The whole pass for KC regressors (KC = 0: X.columns, any count).
template <std::ptrdiff_t KC>
void rolling_least_squares_with(const StridedSeries& y, const RegressorMatrix& X,
                                const RollingLeastSquaresOptions& options,
                                const RollingLeastSquaresOutput& out, const StopToken& stop) {
    const std::ptrdiff_t n = y.size;
    const std::ptrdiff_t k = KC > 0 ? KC : X.columns;
    const Layout<KC> L(k);
    WindowSolver<KC> solver(L, options.constant);
    const std::ptrdiff_t p = solver.coefficients();
    const std::ptrdiff_t W = std::max<std::ptrdiff_t>(options.window, 1);
    const std::ptrdiff_t first_row = options.expanding ? std::max<std::ptrdiff_t>(options.min_nobs, 1) - 1 : W - 1;
    // Each output row is written once, by its fit or as NaN (a fill of the outputs beforehand
    // wrote every value twice). If the stop token asks to stop, the rest is left unwritten.
    const std::ptrdiff_t row_step = out.row_step != 0 ? out.row_step : p;
    const std::ptrdiff_t step = out.coefficient_step;
    const auto no_fit = [&](std::ptrdiff_t i) {
        for (std::ptrdiff_t j = 0; j < p; ++j) {
            out.params[i * row_step + j * step] = NaN;
            out.bse[i * row_step + j * step] = NaN;
            out.tvalues[i * row_step + j * step] = NaN;
        }
        out.rsquared[i] = NaN;
        out.fitted[i] = NaN;
    };
    if (n == 0) return;

    RowReader<KC> reader(y, X);
    std::vector<char> usable(static_cast<std::size_t>(n));
    for (std::ptrdiff_t i = 0; i < n; ++i) usable[i] = reader.load(i);

    const std::ptrdiff_t S = L.size();
    // suffix[(j - previous block start) * S]: sums of rows j … end of the previous block.
    const std::ptrdiff_t suffix_rows = std::min(W, n);
    std::vector<double> suffix(static_cast<std::size_t>((suffix_rows + 1) * S));
    Values<KC, AGGREGATE_SIZE<KC>> prefix(S);
    Values<KC, KC> cx(k), dx(k), x_row(k);
    // A chunk's window sums, regressors and whether they are finite: as columns of the chunk
    // fits for a fixed count, row by row for the window-by-window solver.
    struct NoChunk {};
    std::unique_ptr<std::conditional_t<(KC > 0), detail::ChunkFits<KC>, NoChunk>> chunk_fits(
        new std::conditional_t<(KC > 0), detail::ChunkFits<KC>, NoChunk>);
    [[maybe_unused]] auto& fits = *chunk_fits;
    std::vector<double> sums(KC > 0 ? 0 : static_cast<std::size_t>(SOLVE_CHUNK_ROWS * S));
    std::vector<double> rows_x(KC > 0 ? 0 : static_cast<std::size_t>(SOLVE_CHUNK_ROWS * k));
    std::vector<char> finite_row(static_cast<std::size_t>(SOLVE_CHUNK_ROWS));
    const double least_rows = static_cast<double>(std::max<std::ptrdiff_t>(options.min_nobs, 1));
    double cy = 0.0;
    std::ptrdiff_t next_poll = ROWS_BETWEEN_POLLS;

    for (std::ptrdiff_t start = 0; start < n; start += W) {
        const std::ptrdiff_t end = std::min(start + W, n);
        // The shift: the block's first usable row, else the previous block's last usable row.
        for (std::ptrdiff_t j = 0; j < k; ++j) cx[j] = 0.0;
        cy = 0.0;
        if (options.constant) {
            std::ptrdiff_t r = start;
            while (r < end && !usable[r]) ++r;
            if (r == end) {
                r = start - 1;
                while (r >= 0 && !usable[r]) --r;
            }
            if (r >= 0 && r < end) {
                reader.load(r);
                cx = reader.x();
                cy = reader.y();
            }
        }
        // Suffix sums of the previous block about this shift.
        const std::ptrdiff_t prev = start - W;
        if (prev >= 0) {
            // Each row's sums are copied from the next row's and added to: only the row past the
            // block needs zeros.
            std::fill(suffix.begin() + W * S, suffix.begin() + (W + 1) * S, 0.0);
            for (std::ptrdiff_t j = start - 1; j >= prev; --j) {
                double* dst = suffix.data() + (j - prev) * S;
                const double* src = dst + S;  // sums from j + 1 (zero past the block)
                if (usable[j]) {
                    reader.load(j);
                    add_row(L, reader.x(), reader.y(), cx, cy, dx, src, dst);
                } else {
                    std::copy(src, src + S, dst);
                }
            }
        }
        std::fill(prefix.data(), prefix.data() + S, 0.0);
        // Rows in chunks: first each row's window sums (a chain of additions along the rows),
        // then the fits, which are independent of each other and so overlap in the processor
        // (fitted one after the other, each fit's chain of square roots and divisions held up
        // the next row's sums).
        for (std::ptrdiff_t chunk = start; chunk < end; chunk += SOLVE_CHUNK_ROWS) {
            if (chunk >= next_poll) {
                if (stop.stop_requested()) return;
                next_poll = chunk + ROWS_BETWEEN_POLLS;
            }
            const std::ptrdiff_t chunk_end = std::min(chunk + SOLVE_CHUNK_ROWS, end);
            for (std::ptrdiff_t i = chunk; i < chunk_end; ++i) {
                const std::ptrdiff_t c = i - chunk;
                const bool row_usable = usable[i];
                reader.load(i);
                bool regressors_finite = row_usable;
                if (!row_usable) {
                    regressors_finite = true;
                    for (std::ptrdiff_t j = 0; j < k; ++j)
                        regressors_finite = regressors_finite && detail::is_finite_value(reader.x()[j]);
                }
                finite_row[c] = regressors_finite;
                if (row_usable) add_row(L, reader.x(), reader.y(), cx, cy, dx, prefix.data(), prefix.data());
                const std::ptrdiff_t lo = i - W + 1;
                const double* suf = lo > start - W && lo < start && prev >= 0
                                        ? suffix.data() + (lo - prev) * S
                                        : nullptr;
                if constexpr (KC > 0) {
                    for (std::ptrdiff_t q = 0; q < S; ++q)
                        fits.sums[q][c] = suf != nullptr ? prefix[q] + suf[q] : prefix[q];
                    for (std::ptrdiff_t j = 0; j < k; ++j) fits.x[j][c] = reader.x()[j];
                    out.nobs[i] = fits.sums[0][c];
                } else {
                    double* agg = sums.data() + c * S;
                    for (std::ptrdiff_t q = 0; q < S; ++q) agg[q] = suf != nullptr ? prefix[q] + suf[q] : prefix[q];
                    for (std::ptrdiff_t j = 0; j < k; ++j) rows_x[c * k + j] = reader.x()[j];
                    out.nobs[i] = agg[0];
                }
            }
            if constexpr (KC > 0) {
                const std::ptrdiff_t count = chunk_end - chunk;
                for (std::ptrdiff_t j = 0; j < k; ++j) fits.cx[j] = cx[j];
                fits.cy = cy;
                if (options.constant)
                    detail::fit_chunk<KC, true>(fits, count);
                else
                    detail::fit_chunk<KC, false>(fits, count);
                for (std::ptrdiff_t i = chunk; i < chunk_end; ++i) {
                    const std::ptrdiff_t c = i - chunk;
                    if (i < first_row || fits.sums[0][c] < least_rows || fits.has_fit[c] == 0.0) {
                        no_fit(i);
                        continue;
                    }
                    for (std::ptrdiff_t j = 0; j < p; ++j) {
                        out.params[i * row_step + j * step] = fits.params[j][c];
                        out.bse[i * row_step + j * step] = fits.bse[j][c];
                        out.tvalues[i * row_step + j * step] = fits.tvalues[j][c];
                    }
                    out.rsquared[i] = fits.rsquared[c];
                    out.fitted[i] = finite_row[c] ? fits.fitted[c] : NaN;
                }
            } else {
                for (std::ptrdiff_t i = chunk; i < chunk_end; ++i) {
                    const std::ptrdiff_t c = i - chunk;
                    const double* agg = sums.data() + c * S;
                    if (i < first_row || agg[0] < least_rows || !solver.solve(agg, cx, cy)) {
                        no_fit(i);
                        continue;
                    }
                    for (std::ptrdiff_t j = 0; j < k; ++j) x_row[j] = rows_x[c * k + j];
                    solver.write(i, out, finite_row[c] ? &x_row : nullptr);
                }
            }
        }
    }
}

template <std::ptrdiff_t KC>
void dispatch_columns(const StridedSeries& y, const RegressorMatrix& X,
                      const RollingLeastSquaresOptions& options, const RollingLeastSquaresOutput& out,
                      const StopToken& stop) {
    if constexpr (KC > FIXED_COLUMNS_MAX) {
        rolling_least_squares_with<0>(y, X, options, out, stop);
    } else {
        if (X.columns == KC) return rolling_least_squares_with<KC>(y, X, options, out, stop);
        dispatch_columns<KC + 1>(y, X, options, out, stop);
    }
}

}  // namespace

void rolling_least_squares(const StridedSeries& y, const RegressorMatrix& X,
                           const RollingLeastSquaresOptions& options,
                           const RollingLeastSquaresOutput& out, const StopToken& stop) {
    dispatch_columns<1>(y, X, options, out, stop);
}

}  // namespace cpp_core
