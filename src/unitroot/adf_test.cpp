// Augmented Dickey-Fuller test in the convention of statsmodels' adfuller (and arch's ADF):
// lag search on a common sample, then a refit of the chosen count on its own longest sample.
//
// Nested least squares from one QR factorisation. The regressors of lag count k are the first
// p_k = m + 1 + k columns of those of max_lag (m deterministic columns, then the level, then the
// lagged differences), on the same rows. With A = QR and z = Q'd, the fit on the first p columns
// has R's leading p-block as its triangular factor and z's first p entries as its projected
// dependent (Golub & Van Loan 2013, 5.3), so
//   SSR_p = sum_{i >= p} z_i^2                         (a sum of squares: no cancellation),
//   beta_level,p = sum_{i < p} u_i z_i,  (R_p' R_p)^-1_level,level = sum_{i < p} u_i^2,
// with u = R^-T e_level, whose first p entries are those of the p-block's own u (forward
// substitution is nested too), and the last coefficient's t-value is z_{p-1} / s_p.
#include "unitroot/adf_test.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "detail/finite_value.h"
#include "unitroot/detail/power_of_two_scaling.h"

namespace cpp_core {

namespace {

constexpr double LN_2PI = 1.8378770664093453;
constexpr double LN_2 = 0.6931471805599453;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Statistics of every nested fit of one factorised regression.
struct NestedFit {
    double stat;    // t of the lagged level
    double ssr;     // residual sum of squares
    double t_last;  // |t| of the last column
    bool solvable;
};

// Column-major design of the regression with K lagged differences on rows t = K … n-2, its
// dependent, and the factorisation in place.
class AdfRegression {
public:
    AdfRegression(const StridedSeries& y, const std::vector<double>& d, std::ptrdiff_t K,
                  TrendOrder trend)
        : nobs_(static_cast<std::ptrdiff_t>(d.size()) - K),
          level_(trend_columns(trend)),
          P_(level_ + 1 + K),
          a_(static_cast<std::size_t>(nobs_ * P_)),
          z_(static_cast<std::size_t>(nobs_)) {
        // With a constant, every other column may be moved by a constant without changing the
        // fit: the level and the differences by one of their values, time to the middle of the
        // sample (statsmodels numbers it 1 … nobs), so that no column carries an offset.
        const bool centre = trend != TrendOrder::None;
        const double level_shift = centre ? y[K] : 0.0;
        const double diff_shift = centre ? d[static_cast<std::size_t>(K)] : 0.0;
        const double mid = 0.5 * static_cast<double>(nobs_ + 1);
        for (std::ptrdiff_t r = 0; r < nobs_; ++r) {
            const std::ptrdiff_t t = K + r;
            const double s = static_cast<double>(r + 1) - mid;
            if (level_ > 0) at(r, 0) = 1.0;
            if (level_ > 1) at(r, 1) = s;
            if (level_ > 2) at(r, 2) = s * s;
            at(r, level_) = y[t] - level_shift;
            for (std::ptrdiff_t j = 1; j <= K; ++j)
                at(r, level_ + j) = d[static_cast<std::size_t>(t - j)] - diff_shift;
            z_[static_cast<std::size_t>(r)] = d[static_cast<std::size_t>(t)] - diff_shift;
        }
    }

    std::ptrdiff_t nobs() const { return nobs_; }
    std::ptrdiff_t level() const { return level_; }
    std::ptrdiff_t columns() const { return P_; }

    // Householder QR, column by column, stopping at the first collinear column. Returns the
    // number of leading columns factorised (all P unless one is collinear or `stop` asks).
    std::ptrdiff_t factorise(const StopToken& stop) {
        for (std::ptrdiff_t j = 0; j < P_; ++j) {
            if (stop.stop_requested()) return -1;
            double* c = col(j);
            double original = 0.0;  // squared norm of the column as built
            double norm2 = 0.0;     // of its part below the diagonal after the reflections
            for (std::ptrdiff_t i = 0; i < nobs_; ++i) original += c[i] * c[i];
            // The rows above j hold R entries; the rest is what the earlier reflections left.
            for (std::ptrdiff_t i = j; i < nobs_; ++i) norm2 += c[i] * c[i];
            original = std::max(original, norm2);
            if (!(norm2 > ADF_QR_COLLINEARITY_TOLERANCE * ADF_QR_COLLINEARITY_TOLERANCE * original) ||
                !std::isfinite(norm2))
                return j;
            const double norm = std::sqrt(norm2);
            const double alpha = c[j] > 0.0 ? -norm : norm;
            const double v0 = c[j] - alpha;
            // v = (v0, c[j+1:]), H = I - 2 v v' / v'v; v'v = v0^2 + norm2 - c[j]^2 = -2 alpha v0.
            const double vtv = -2.0 * alpha * v0;
            c[j] = alpha;
            for (std::ptrdiff_t k = j + 1; k < P_; ++k) reflect(c, j, v0, vtv, col(k));
            reflect(c, j, v0, vtv, z_.data());
        }
        return P_;
    }

    // Statistics of the fits on the first p = level + 1 … solvable columns.
    std::vector<NestedFit> nested_fits(std::ptrdiff_t solvable) const {
        std::vector<NestedFit> fits;
        if (solvable <= level_) return fits;
        // tail[p] = sum_{i >= p} z_i^2
        std::vector<double> tail(static_cast<std::size_t>(solvable + 1));
        double acc = 0.0;
        for (std::ptrdiff_t i = nobs_ - 1; i >= solvable; --i) acc += z_[i] * z_[i];
        tail[static_cast<std::size_t>(solvable)] = acc;
        for (std::ptrdiff_t i = solvable - 1; i >= 0; --i) {
            acc += z_[i] * z_[i];
            tail[static_cast<std::size_t>(i)] = acc;
        }
        // u = R^-T e_level, zero above the level.
        std::vector<double> u(static_cast<std::size_t>(solvable), 0.0);
        for (std::ptrdiff_t i = level_; i < solvable; ++i) {
            double s = i == level_ ? 1.0 : 0.0;
            for (std::ptrdiff_t k = level_; k < i; ++k) s -= r(k, i) * u[k];
            u[i] = s / r(i, i);
        }
        double beta = 0.0, var = 0.0;
        for (std::ptrdiff_t p = level_ + 1; p <= solvable; ++p) {
            const std::ptrdiff_t i = p - 1;
            beta += u[i] * z_[i];
            var += u[i] * u[i];
            const double ssr = tail[static_cast<std::size_t>(p)];
            const std::ptrdiff_t dof = nobs_ - p;
            const double s2 = dof > 0 ? ssr / static_cast<double>(dof) : NaN;
            const double stat = beta / std::sqrt(s2 * var);
            const double t_last = std::fabs(z_[i]) / std::sqrt(s2);
            fits.push_back({stat, ssr, t_last, dof > 0 && ssr > 0.0 && std::isfinite(stat)});
        }
        return fits;
    }

private:
    double& at(std::ptrdiff_t row, std::ptrdiff_t column) {
        return a_[static_cast<std::size_t>(column * nobs_ + row)];
    }
    double* col(std::ptrdiff_t j) { return a_.data() + j * nobs_; }
    double r(std::ptrdiff_t row, std::ptrdiff_t column) const {
        return a_[static_cast<std::size_t>(column * nobs_ + row)];
    }
    // target -= 2 v (v' target) / v'v over rows j …, with v = (v0, c[j+1:]).
    void reflect(const double* c, std::ptrdiff_t j, double v0, double vtv, double* target) const {
        double s = v0 * target[j];
        for (std::ptrdiff_t i = j + 1; i < nobs_; ++i) s += c[i] * target[i];
        const double f = 2.0 * s / vtv;
        target[j] -= f * v0;
        for (std::ptrdiff_t i = j + 1; i < nobs_; ++i) target[i] -= f * c[i];
    }

    std::ptrdiff_t nobs_, level_, P_;
    std::vector<double> a_, z_;
};

double information_criterion(LagCriterion criterion, double ssr, std::ptrdiff_t nobs,
                             std::ptrdiff_t params) {
    // -2 log L of the Gaussian regression with the variance profiled out, plus the penalty.
    const double n = static_cast<double>(nobs);
    const double minus_2_log_l = n * (LN_2PI + std::log(ssr / n) + 1.0);
    const double penalty = criterion == LagCriterion::Bic ? std::log(n) : 2.0;
    return minus_2_log_l + penalty * static_cast<double>(params);
}

AdfTestResult adf_test_in_range(const StridedSeries& y, std::ptrdiff_t K, TrendOrder trend,
                                LagCriterion criterion, AdfSample sample, double log_scale,
                                const StopToken& stop) {
    const std::ptrdiff_t n = y.size;
    std::vector<double> d(static_cast<std::size_t>(n - 1));
    for (std::ptrdiff_t t = 0; t + 1 < n; ++t) d[static_cast<std::size_t>(t)] = y[t + 1] - y[t];

    AdfRegression search(y, d, K, trend);
    const AdfTestResult not_run{NaN, NaN, -1, search.nobs()};
    const std::ptrdiff_t solvable = search.factorise(stop);
    if (solvable < 0) return not_run;
    const std::vector<NestedFit> fits = search.nested_fits(solvable);
    const std::ptrdiff_t m = search.level();

    std::ptrdiff_t best = -1;  // index into fits: the lag count
    double value = NaN;
    if (criterion == LagCriterion::Fixed) {
        if (static_cast<std::ptrdiff_t>(fits.size()) == K + 1 && fits.back().solvable) best = K;
    } else if (criterion == LagCriterion::TStat) {
        for (std::ptrdiff_t k = static_cast<std::ptrdiff_t>(fits.size()) - 1; k >= 0; --k) {
            if (!fits[static_cast<std::size_t>(k)].solvable) continue;
            best = k;
            value = fits[static_cast<std::size_t>(k)].t_last;
            if (value >= ADF_TSTAT_STOP) break;
        }
    } else {
        for (std::ptrdiff_t k = 0; k < static_cast<std::ptrdiff_t>(fits.size()); ++k) {
            const NestedFit& f = fits[static_cast<std::size_t>(k)];
            if (!f.solvable) continue;
            const double ic = information_criterion(criterion, f.ssr, search.nobs(), m + 1 + k) +
                              static_cast<double>(search.nobs()) * log_scale;
            if (best < 0 || ic < value) {
                best = k;
                value = ic;
            }
        }
    }
    if (best < 0) return not_run;
    if (sample == AdfSample::Common || best == K)
        return {fits[static_cast<std::size_t>(best)].stat, value, best, search.nobs()};

    AdfRegression refit(y, d, best, trend);
    const std::ptrdiff_t refit_solvable = refit.factorise(stop);
    if (refit_solvable != refit.columns()) return {NaN, NaN, -1, refit.nobs()};
    const std::vector<NestedFit> refit_fits = refit.nested_fits(refit_solvable);
    const NestedFit& f = refit_fits.back();
    if (!f.solvable) return {NaN, NaN, -1, refit.nobs()};
    return {f.stat, value, best, refit.nobs()};
}

}  // namespace

std::ptrdiff_t adf_largest_lag(std::ptrdiff_t n, TrendOrder trend) {
    return n / 2 - trend_columns(trend) - 1;
}

std::ptrdiff_t schwert_lag_count(std::ptrdiff_t n) {
    return static_cast<std::ptrdiff_t>(std::ceil(12.0 * std::pow(static_cast<double>(n) / 100.0, 0.25)));
}

std::ptrdiff_t adf_default_max_lag(std::ptrdiff_t n, TrendOrder trend) {
    return std::min(adf_largest_lag(n, trend), schwert_lag_count(n));
}

AdfTestResult adf_test(const StridedSeries& y, int max_lag, TrendOrder trend,
                       LagCriterion criterion, AdfSample sample, const StopToken& stop) {
    const std::ptrdiff_t n = y.size;
    const std::ptrdiff_t K = max_lag;
    if (K < 0 || K > adf_largest_lag(n, trend))
        return {NaN, NaN, -1, std::max<std::ptrdiff_t>(n - 1 - std::max<std::ptrdiff_t>(K, 0), 0)};
    detail::require_working_memory(n);
    const AdfTestResult not_run{NaN, NaN, -1, n - 1 - K};
    for (std::ptrdiff_t t = 0; t < n; ++t) {
        if (detail::stop_at_row(t, stop)) return not_run;
        if (!detail::is_finite_value(y[t])) return not_run;
    }
    // Data too small or too large for their squares: an exact power-of-two copy y 2^-e. The
    // statistics do not change; every residual sum falls by 2^-2e, so the criteria are moved back
    // by nobs 2e ln 2.
    const int e = detail::rescaling_exponent(y, stop);
    if (stop.stop_requested()) return not_run;
    if (e == 0) return adf_test_in_range(y, K, trend, criterion, sample, 0.0, stop);
    const detail::RowBuffer copy = detail::scaled_copy(y, e, stop);
    if (!copy) return not_run;  // stopped
    return adf_test_in_range(StridedSeries(copy.get(), n), K, trend, criterion, sample,
                             2.0 * e * LN_2, stop);
}

}  // namespace cpp_core
