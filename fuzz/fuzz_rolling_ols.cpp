// Rolling three-regressor least squares over random series with non-finite rows, strided
// storage, and window / min_obs anywhere in the 32-bit range. Invariants: every row written;
// NaN exactly where the extended-precision per-window reference has no estimate (too few rows,
// or exactly collinear regressors without a penalty); on well-conditioned windows of moderate
// numbers, the reference's coefficients and r2; r2 in [0, 1] without a penalty; yhat exactly
// where the coefficients and the row's regressors are finite; and without a penalty the same
// bits, scaled by exact powers of two, for each series times its own power of two (the
// computation is free of absolute thresholds, and data beyond 1e+-61 are rescaled exactly).
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz_input.h"
#include "rolling_ols.h"
#include "series_input.h"
#include "time_series_reference.h"

using namespace cpp_core;
using fuzz::same;

namespace {

// A NaN with a payload no computation produces: any element still holding it was never written.
double unwritten() {
    const uint64_t bits = 0x7ff8dead0000beefULL;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

bool is_unwritten(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof d);
    return bits == 0x7ff8dead0000beefULL;
}

// Every finite value 0 or of a magnitude where doubling neither overflows nor leaves the
// normal range.
bool doubles_exactly(const std::vector<double>& v) {
    for (double x : v)
        if (std::isfinite(x) && x != 0 && !(std::fabs(x) > 1e-60 && std::fabs(x) < 1e60))
            return false;
    return true;
}

// No square or product of squares under- or overflows in the computation: every finite value
// 0 or within [1e-60, 1e60], or the series' largest magnitude beyond 1e+-61 (and below 1e300)
// with every nonzero one within a factor 1e55 of it (the unpenalised fit then works on a copy
// scaled by a power of two into [1e-60, 1]).
bool moderate_series(const std::vector<double>& v) {
    if (doubles_exactly(v)) return true;
    double largest = 0.0, smallest = INFINITY;
    for (double x : v)
        if (std::isfinite(x) && x != 0) {
            largest = std::fmax(largest, std::fabs(x));
            smallest = std::fmin(smallest, std::fabs(x));
        }
    return (largest > 1e61 || largest < 1e-61) && largest < 1e300 && smallest >= 1e-55 * largest;
}

// v times 2^k; `exact` false when a value under- or overflowed on the way.
std::vector<double> times_power_of_two(const std::vector<double>& v, int k, bool& exact) {
    std::vector<double> out(v);
    exact = true;
    for (double& x : out) {
        const double orig = x;
        x = std::ldexp(x, k);
        exact = exact && (std::isnan(orig) || std::ldexp(x, -k) == orig);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const long n = in.range(0, 48);
    const int window = in.flag() ? static_cast<int>(in.range(-2, 20)) : in.any_int32();
    const int min_obs = in.flag() ? static_cast<int>(in.range(-2, 12)) : in.any_int32();
    const double ridge = in.flag() ? 0.0 : in.any_double();
    // Now and then one regressor has another length.
    const uint8_t mismatch = in.byte();
    const long n1 = mismatch == 1 ? n + 1 : (mismatch == 2 && n > 0 ? n - 1 : n);
    const long n2 = mismatch == 3 ? n + 2 : n;

    const fuzz::Series ys = fuzz::random_series(in, n);
    const fuzz::Series x1s = fuzz::random_series(in, n1);
    const fuzz::Series x2s = fuzz::random_series(in, n2);
    const fuzz::StoredSeries y(ys.values, fuzz::random_stride(in));
    const fuzz::StoredSeries x1(x1s.values, fuzz::random_stride(in));
    const fuzz::StoredSeries x2(x2s.values, fuzz::random_stride(in));

    std::vector<double> cols[5];
    for (auto& col : cols) col.assign(static_cast<size_t>(n), unwritten());
    const RollingOlsColumns out{cols[0].data(), cols[1].data(), cols[2].data(), cols[3].data(),
                                cols[4].data()};
    try {
        rolling_ols(fuzz::view_of(y), fuzz::view_of(x1), fuzz::view_of(x2), window, min_obs,
                    ridge, out);
    } catch (const std::runtime_error& e) {
        FUZZ_CHECK(n1 != n || n2 != n, "unexpected error %s", e.what());
        FUZZ_CHECK(std::string(e.what()) == "Input arrays must have the same length", "message %s",
                   e.what());
        for (const auto& col : cols)
            for (double g : col) FUZZ_CHECK(is_unwritten(g), "output written before the error");
        return 0;
    }
    FUZZ_CHECK(n1 == n && n2 == n, "lengths %ld, %ld, %ld accepted", n, n1, n2);

    const bool penalised = ridge > 0;
    const bool bounded = !(ys.huge || x1s.huge || x2s.huge);
    const bool moderate =
        moderate_series(ys.values) && moderate_series(x1s.values) && moderate_series(x2s.values);
    // Every finite value 0 or within [1e-60, 1e60]: no output under- or overflows either.
    const bool in_range =
        doubles_exactly(ys.values) && doubles_exactly(x1s.values) && doubles_exactly(x2s.values);
    for (long i = 0; i < n; ++i) {
        const double got[5] = {cols[0][i], cols[1][i], cols[2][i], cols[3][i], cols[4][i]};
        for (double g : got) FUZZ_CHECK(!is_unwritten(g), "row %ld of %ld never written", i, n);
        const reference::OlsWindow ref = reference::rolling_ols_window(
            ys.values, x1s.values, x2s.values, i, window, min_obs, ridge);
        const bool estimated = !std::isnan(got[0]);
        if (!ref.fits || (!penalised && ref.singular)) {
            // Exact collinearity is decided within the scale range the sums are accurate for:
            // with values beyond about 1e+-150 (squares under- or overflowing) and the shift row
            // outside the window, a collinear pair can keep a rounding-sized determinant, and
            // nothing is asserted of such a window.
            if (!ref.fits || moderate)
                FUZZ_CHECK(!estimated && std::isnan(got[1]) && std::isnan(got[2]) &&
                               std::isnan(got[3]) && std::isnan(got[4]),
                           "row %ld: estimate where the reference has none (window=%d)", i, window);
            continue;
        }
        // Numbers that overflow can make one output NaN (inf - inf); moderate ones never do.
        if (!bounded) continue;
        if (!estimated) {
            FUZZ_CHECK(std::isnan(got[1]) && std::isnan(got[2]) && std::isnan(got[3]) &&
                           std::isnan(got[4]),
                       "row %ld: partial estimate", i);
            continue;
        }
        // Coefficients and r2 together; yhat exactly where the row's regressors are finite.
        FUZZ_CHECK(!std::isnan(got[1]) && !std::isnan(got[2]) && !std::isnan(got[4]),
                   "row %ld: coefficients without r2 (%a %a %a %a %a, ridge %a)", i, got[0], got[1], got[2], got[3], got[4], ridge);
        const double a = x1s.values[i], b = x2s.values[i];
        if (!penalised)
            FUZZ_CHECK(std::isnan(got[3]) == !(std::isfinite(a) && std::isfinite(b)),
                       "row %ld: yhat %a with regressors %a, %a", i, got[3], a, b);
        if (!penalised)
            FUZZ_CHECK(got[4] >= 0.0 && got[4] <= 1.0, "row %ld: r2 %a outside [0, 1]", i, got[4]);
        // Against the reference where the problem is well posed and the numbers moderate.
        // (With every row usable the shift row lies in every window; with gaps it can lie just
        // outside one, and the digits then depend on the data's range around the window.)
        const bool all_usable = !(ys.non_finite || x1s.non_finite || x2s.non_finite);
        if (!penalised && in_range && all_usable && ref.collinearity > 1e-6 && ref.spread > 1e-6) {
            const double tol = 1e-8 / ref.collinearity;
            FUZZ_CHECK(std::fabs(got[1] - ref.b1) * ref.scale_b1 <= tol &&
                           std::fabs(got[2] - ref.b2) * ref.scale_b2 <= tol &&
                           std::fabs(got[0] - ref.alpha) <= tol * ref.scale_alpha &&
                           std::fabs(got[4] - ref.r2) <= 1e-8,
                       "row %ld: (%a %a %a r2 %a), reference (%a %a %a r2 %a)", i, got[0],
                       got[1], got[2], got[4], ref.alpha, ref.b1, ref.b2, ref.r2);
        }
    }

    // Without a penalty the fit is equivariant, and free of absolute thresholds: y, x1, x2
    // times 2^ky, 2^k1, 2^k2 (all doubled, or each by its own power, up to 2^+-900) give alpha
    // and yhat times 2^ky, beta_B times 2^(ky - k1), beta_Index times 2^(ky - k2) and the same
    // r2, bit for bit, while the scaled data stay moderate and the outputs normal.
    const bool doubling = in.flag();
    const int ky = doubling ? 1 : static_cast<int>(in.range(-900, 900));
    const int k1 = doubling ? 1 : static_cast<int>(in.range(-900, 900));
    const int k2 = doubling ? 1 : static_cast<int>(in.range(-900, 900));
    bool exact_y, exact_1, exact_2;
    const std::vector<double> y2 = times_power_of_two(ys.values, ky, exact_y),
                              a2 = times_power_of_two(x1s.values, k1, exact_1),
                              b2 = times_power_of_two(x2s.values, k2, exact_2);
    if (moderate && !penalised && exact_y && exact_1 && exact_2 && moderate_series(y2) &&
        moderate_series(a2) && moderate_series(b2)) {
        std::vector<double> c2[5];
        for (auto& col : c2) col.assign(static_cast<size_t>(n), unwritten());
        rolling_ols(StridedSeries(y2.data(), n), StridedSeries(a2.data(), n),
                    StridedSeries(b2.data(), n), window, min_obs, ridge,
                    {c2[0].data(), c2[1].data(), c2[2].data(), c2[3].data(), c2[4].data()});
        const int shift[5] = {ky, ky - k1, ky - k2, ky, 0};
        for (long i = 0; i < n; ++i)
            for (int c = 0; c < 5; ++c)
                // An output that under- or overflowed (to a subnormal, zero or infinity) has
                // lost the digits to scale.
                FUZZ_CHECK(std::fabs(cols[c][i]) < DBL_MIN || std::isinf(cols[c][i]) ||
                               same(c2[c][i], std::ldexp(cols[c][i], shift[c])),
                           "row %ld, column %d: the data times 2^(%d, %d, %d) gave %a for %a", i,
                           c, ky, k1, k2, c2[c][i], cols[c][i]);
    }
    return 0;
}
