// Rolling three-regressor least squares over random series with non-finite rows, strided
// storage, and window / min_obs anywhere in the 32-bit range. Invariants: every row written;
// NaN exactly where the extended-precision per-window reference has no estimate (too few rows,
// or exactly collinear regressors without a penalty); on well-conditioned windows of moderate
// numbers, the reference's coefficients and r2; r2 in [0, 1] without a penalty; yhat exactly
// where the coefficients and the row's regressors are finite; and the same bits for the data
// times 2 (the computation is free of absolute thresholds).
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
    } catch (const std::invalid_argument& e) {
        // A penalty that is NaN, negative or infinite means nothing: refused, never read as 0.
        FUZZ_CHECK(!(std::isfinite(ridge) && ridge >= 0), "ridge %a refused: %s", ridge, e.what());
        return 0;
    } catch (const std::runtime_error& e) {
        FUZZ_CHECK(n1 != n || n2 != n, "unexpected error %s", e.what());
        FUZZ_CHECK(std::string(e.what()) == "Input arrays must have the same length", "message %s",
                   e.what());
        for (const auto& col : cols)
            for (double g : col) FUZZ_CHECK(is_unwritten(g), "output written before the error");
        return 0;
    }
    FUZZ_CHECK(n1 == n && n2 == n, "lengths %ld, %ld, %ld accepted", n, n1, n2);
    FUZZ_CHECK(std::isfinite(ridge) && ridge >= 0, "ridge %a accepted", ridge);

    const bool penalised = ridge > 0;
    const bool bounded = !(ys.huge || x1s.huge || x2s.huge);
    // Every finite value 0 or within [1e-60, 1e60]: no square underflows or overflows.
    const bool moderate =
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
        if (!penalised && moderate && all_usable && ref.collinearity > 1e-6 && ref.spread > 1e-6) {
            const double tol = 1e-8 / ref.collinearity;
            FUZZ_CHECK(std::fabs(got[1] - ref.b1) * ref.scale_b1 <= tol &&
                           std::fabs(got[2] - ref.b2) * ref.scale_b2 <= tol &&
                           std::fabs(got[0] - ref.alpha) <= tol * ref.scale_alpha &&
                           std::fabs(got[4] - ref.r2) <= 1e-8,
                       "row %ld: (%a %a %a r2 %a), reference (%a %a %a r2 %a)", i, got[0],
                       got[1], got[2], got[4], ref.alpha, ref.b1, ref.b2, ref.r2);
        }
    }

    // Doubling every series doubles alpha and yhat and leaves slopes and r2 bit for bit.
    if (moderate && !penalised) {
        std::vector<double> y2(ys.values), a2(x1s.values), b2(x2s.values);
        for (double& v : y2) v *= 2;
        for (double& v : a2) v *= 2;
        for (double& v : b2) v *= 2;
        std::vector<double> c2[5];
        for (auto& col : c2) col.assign(static_cast<size_t>(n), unwritten());
        rolling_ols(StridedSeries(y2.data(), n), StridedSeries(a2.data(), n),
                    StridedSeries(b2.data(), n), window, min_obs, ridge,
                    {c2[0].data(), c2[1].data(), c2[2].data(), c2[3].data(), c2[4].data()});
        for (long i = 0; i < n; ++i) {
            FUZZ_CHECK(same(c2[0][i], 2 * cols[0][i]) && same(c2[1][i], cols[1][i]) &&
                           same(c2[2][i], cols[2][i]) && same(c2[3][i], 2 * cols[3][i]) &&
                           same(c2[4][i], cols[4][i]),
                       "row %ld: doubling the data changed the estimate", i);
        }
    }
    return 0;
}
