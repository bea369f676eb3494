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
#include "regression/rolling_least_squares.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "detail/finite_value.h"

namespace cpp_core {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::ptrdiff_t ROWS_BETWEEN_POLLS = 4096;

// Layout of one aggregate: m, s_x[k], s_y, S_xx upper triangle row by row, S_xy[k], S_yy.
struct Layout {
    std::ptrdiff_t k, sx, sy, sxx, sxy, syy, size;
    explicit Layout(std::ptrdiff_t k_)
        : k(k_), sx(1), sy(1 + k_), sxx(2 + k_), sxy(2 + k_ + k_ * (k_ + 1) / 2),
          syy(2 + 2 * k_ + k_ * (k_ + 1) / 2), size(3 + 2 * k_ + k_ * (k_ + 1) / 2) {}
};

class RowReader {
public:
    RowReader(const StridedSeries& y, const RegressorMatrix& X) : y_(y), X_(X), x_(X.columns) {}
    // Loads row i; false when it is not usable.
    bool load(std::ptrdiff_t i) {
        yv_ = y_[i];
        bool ok = detail::is_finite_value(yv_);
        for (std::ptrdiff_t j = 0; j < X_.columns; ++j) {
            x_[j] = X_(i, j);
            ok = ok && detail::is_finite_value(x_[j]);
        }
        return ok;
    }
    double y() const { return yv_; }
    const std::vector<double>& x() const { return x_; }

private:
    const StridedSeries& y_;
    const RegressorMatrix& X_;
    std::vector<double> x_;
    double yv_ = 0.0;
};

// agg += the row's products about (cx, cy).
void add_row(const Layout& L, const std::vector<double>& x, double y, const std::vector<double>& cx,
             double cy, std::vector<double>& dx, double* agg) {
    const std::ptrdiff_t k = L.k;
    for (std::ptrdiff_t j = 0; j < k; ++j) dx[j] = x[j] - cx[j];
    const double dy = y - cy;
    agg[0] += 1.0;
    double* sxx = agg + L.sxx;
    for (std::ptrdiff_t r = 0; r < k; ++r) {
        const double xr = dx[r];
        agg[L.sx + r] += xr;
        for (std::ptrdiff_t c = r; c < k; ++c) *sxx++ += xr * dx[c];
        agg[L.sxy + r] += xr * dy;
    }
    agg[L.sy] += dy;
    agg[L.syy] += dy * dy;
}

// The fit of one window from its aggregate; writes row i of the outputs.
class WindowSolver {
public:
    WindowSolver(const Layout& L, bool constant)
        : L_(L), constant_(constant), p_(L.k + (constant ? 1 : 0)),
          A_(static_cast<std::size_t>(L.k * L.k)), g_(static_cast<std::size_t>(L.k)),
          w_(static_cast<std::size_t>(L.k)), beta_(static_cast<std::size_t>(L.k)),
          mean_(static_cast<std::size_t>(L.k)), inv_(static_cast<std::size_t>(L.k * L.k)) {}

    std::ptrdiff_t coefficients() const { return p_; }

    // False when the window has no fit (collinear, or fewer rows than coefficients).
    bool solve(const double* agg, const std::vector<double>& cx, double cy) {
        const std::ptrdiff_t k = L_.k;
        m_ = agg[0];
        const double* sxx = agg + L_.sxx;
        const double inv_m = constant_ ? 1.0 / m_ : 0.0;
        for (std::ptrdiff_t r = 0; r < k; ++r) {
            const double sr = agg[L_.sx + r];
            for (std::ptrdiff_t c = r; c < k; ++c) A_[r * k + c] = *sxx++ - sr * agg[L_.sx + c] * inv_m;
            g_[r] = agg[L_.sxy + r] - sr * agg[L_.sy] * inv_m;
            mean_[r] = cx[r] + agg[L_.sx + r] * inv_m;
        }
        tss_ = agg[L_.syy] - agg[L_.sy] * agg[L_.sy] * inv_m;
        ymean_ = cy + agg[L_.sy] * inv_m;
        // Cholesky A = L L', L stored in the lower triangle (A_[r * k + c], c <= r).
        for (std::ptrdiff_t j = 0; j < k; ++j) {
            const double diag = A_[j * k + j];
            double pivot = diag;
            for (std::ptrdiff_t q = 0; q < j; ++q) pivot -= A_[j * k + q] * A_[j * k + q];
            if (!(pivot > OLS_COLLINEARITY_TOLERANCE * diag) || !std::isfinite(pivot)) return false;
            const double ljj = std::sqrt(pivot);
            A_[j * k + j] = ljj;
            for (std::ptrdiff_t i = j + 1; i < k; ++i) {
                double s = A_[j * k + i];  // upper entry (j, i) = A(i, j)
                for (std::ptrdiff_t q = 0; q < j; ++q) s -= A_[i * k + q] * A_[j * k + q];
                A_[i * k + j] = s / ljj;
            }
        }
        // w = L^-1 g, beta = L'^-1 w.
        double explained = 0.0;
        for (std::ptrdiff_t i = 0; i < k; ++i) {
            double s = g_[i];
            for (std::ptrdiff_t q = 0; q < i; ++q) s -= A_[i * k + q] * w_[q];
            w_[i] = s / A_[i * k + i];
            explained += w_[i] * w_[i];
        }
        for (std::ptrdiff_t i = k - 1; i >= 0; --i) {
            double s = w_[i];
            for (std::ptrdiff_t q = i + 1; q < k; ++q) s -= A_[q * k + i] * beta_[q];
            beta_[i] = s / A_[i * k + i];
        }
        ssr_ = std::max(tss_ - explained, 0.0);
        // As many rows as coefficients: an exact fit, without standard errors.
        const double dof = m_ - static_cast<double>(p_);
        if (dof < 0.0) return false;
        s2_ = dof > 0.0 ? ssr_ / dof : NaN;
        // L^-1, lower triangular, row by row: inv_[i * k + j] for j <= i.
        for (std::ptrdiff_t j = 0; j < k; ++j) {
            inv_[j * k + j] = 1.0 / A_[j * k + j];
            for (std::ptrdiff_t i = j + 1; i < k; ++i) {
                double s = 0.0;
                for (std::ptrdiff_t q = j; q < i; ++q) s -= A_[i * k + q] * inv_[q * k + j];
                inv_[i * k + j] = s / A_[i * k + i];
            }
        }
        return true;
    }

    void write(std::ptrdiff_t i, const RollingLeastSquaresOutput& out, const std::vector<double>* x_row) const {
        const std::ptrdiff_t k = L_.k;
        double* params = out.params + i * p_;
        double* bse = out.bse + i * p_;
        double* tval = out.tvalues + i * p_;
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
            off = 1;
        }
        for (std::ptrdiff_t j = 0; j < k; ++j) {
            // (A^-1)_jj = sum_r (L^-1)_rj^2
            double d = 0.0;
            for (std::ptrdiff_t r = j; r < k; ++r) d += inv_[r * k + j] * inv_[r * k + j];
            params[off + j] = beta_[j];
            bse[off + j] = std::sqrt(s2_ * d);
            tval[off + j] = beta_[j] / bse[off + j];
        }
        out.rsquared[i] = 1.0 - ssr_ / tss_;
        if (x_row != nullptr) {
            double f = constant_ ? params[0] : 0.0;
            for (std::ptrdiff_t j = 0; j < k; ++j) f += (*x_row)[j] * beta_[j];
            out.fitted[i] = f;
        }
    }

private:
    const Layout& L_;
    bool constant_;
    std::ptrdiff_t p_;
    std::vector<double> A_, g_, w_, beta_, mean_, inv_;
    double m_ = 0.0, tss_ = 0.0, ssr_ = 0.0, s2_ = 0.0, ymean_ = 0.0;
};

}  // namespace

void rolling_least_squares(const StridedSeries& y, const RegressorMatrix& X,
                           const RollingLeastSquaresOptions& options,
                           const RollingLeastSquaresOutput& out, const StopToken& stop) {
    const std::ptrdiff_t n = y.size;
    const std::ptrdiff_t k = X.columns;
    const Layout L(k);
    WindowSolver solver(L, options.constant);
    const std::ptrdiff_t p = solver.coefficients();
    const std::ptrdiff_t W = std::max<std::ptrdiff_t>(options.window, 1);
    const std::ptrdiff_t first_row = options.expanding ? std::max<std::ptrdiff_t>(options.min_nobs, 1) - 1 : W - 1;
    std::fill(out.params, out.params + n * p, NaN);
    std::fill(out.bse, out.bse + n * p, NaN);
    std::fill(out.tvalues, out.tvalues + n * p, NaN);
    std::fill(out.rsquared, out.rsquared + n, NaN);
    std::fill(out.fitted, out.fitted + n, NaN);
    std::fill(out.nobs, out.nobs + n, 0.0);
    if (n == 0) return;

    RowReader reader(y, X);
    std::vector<char> usable(static_cast<std::size_t>(n));
    for (std::ptrdiff_t i = 0; i < n; ++i) usable[i] = reader.load(i);

    const std::ptrdiff_t S = L.size;
    // suffix[(j - previous block start) * S]: sums of rows j … end of the previous block.
    const std::ptrdiff_t suffix_rows = std::min(W, n);
    std::vector<double> suffix(static_cast<std::size_t>((suffix_rows + 1) * S));
    std::vector<double> prefix(static_cast<std::size_t>(S)), window(static_cast<std::size_t>(S));
    std::vector<double> cx(static_cast<std::size_t>(k)), dx(static_cast<std::size_t>(k));
    double cy = 0.0;
    std::ptrdiff_t next_poll = ROWS_BETWEEN_POLLS;

    for (std::ptrdiff_t start = 0; start < n; start += W) {
        const std::ptrdiff_t end = std::min(start + W, n);
        // The shift: the block's first usable row, else the previous block's last usable row.
        std::fill(cx.begin(), cx.end(), 0.0);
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
            std::fill(suffix.begin(), suffix.end(), 0.0);
            for (std::ptrdiff_t j = start - 1; j >= prev; --j) {
                double* dst = suffix.data() + (j - prev) * S;
                const double* src = dst + S;  // sums from j + 1 (zero past the block)
                std::copy(src, src + S, dst);
                if (usable[j]) {
                    reader.load(j);
                    add_row(L, reader.x(), reader.y(), cx, cy, dx, dst);
                }
            }
        }
        std::fill(prefix.begin(), prefix.end(), 0.0);
        for (std::ptrdiff_t i = start; i < end; ++i) {
            if (i >= next_poll) {
                if (stop.stop_requested()) return;
                next_poll = i + ROWS_BETWEEN_POLLS;
            }
            const bool row_usable = usable[i];
            bool regressors_finite = row_usable;
            reader.load(i);
            if (!row_usable) {
                regressors_finite = true;
                for (double v : reader.x()) regressors_finite = regressors_finite && detail::is_finite_value(v);
            }
            if (row_usable) add_row(L, reader.x(), reader.y(), cx, cy, dx, prefix.data());
            const std::ptrdiff_t lo = i - W + 1;
            const double* agg = prefix.data();
            if (lo > start - W && lo < start && prev >= 0) {
                const double* suf = suffix.data() + (lo - prev) * S;
                for (std::ptrdiff_t q = 0; q < S; ++q) window[q] = prefix[q] + suf[q];
                agg = window.data();
            }
            out.nobs[i] = agg[0];
            if (i < first_row || agg[0] < static_cast<double>(std::max<std::ptrdiff_t>(options.min_nobs, 1)))
                continue;
            if (!solver.solve(agg, cx, cy)) continue;
            solver.write(i, out, regressors_finite ? &reader.x() : nullptr);
        }
    }
}

}  // namespace cpp_core
