"""Time-series benchmarks against the strongest peers, same work on both sides.

    python bench/bench_time_series.py [--quick]

* ``rolling_ols`` against a NumPy prefix-sum implementation (cumulative sums of the ten
  cross-product terms, window sums as differences, closed-form 3x3 solve, all vectorised) and a
  numba sliding-window update (add the new row, remove the old one, solve per window), at
  n = 1e6 rows and windows 20 … 1000; the per-row time of ours at window 1000 over window 20;
  the accuracy of each side against a per-window centred least-squares fit in extended
  precision (np.longdouble) on sampled windows of log-price data;
* the drift of ``rolling_ols`` along a 1e7-row series (sampled windows against the same
  extended-precision reference, first and last million rows);
* ``fast_adf`` against arch's ``ADF(method="aic")`` with the same max_lag;
* ``fast_kpss`` against statsmodels ``kpss`` with the same lag count.

One BLAS thread on both sides (set before NumPy loads). Each pair of calls runs alternately and
the best time of each is reported (both see the same load on a shared machine); nothing asserts.
"""
from __future__ import annotations

import sys
import time
import warnings

from timing import markdown_table, one_blas_thread

one_blas_thread("NUMBA_NUM_THREADS")

import numpy as np  # noqa: E402

COLUMNS = ("function", "peer", "case", "ours", "peer time", "peer / ours", "target", "met",
           "accuracy (ours / peer)")


def paired_seconds(ours, peer, repeats):
    """Best per-call times of two calls run alternately, so that both see the same load on a
    shared machine (the minimum is the least disturbed run; medians drift with other jobs). A
    call much shorter than SAMPLE_SECONDS is repeated inside each sample, so that a microsecond
    call is timed warm, as the peer is, rather than straight after the peer has flushed the
    caches."""
    def calls_per_sample(fn):
        start = time.perf_counter()
        fn()
        return max(1, int(SAMPLE_SECONDS / max(time.perf_counter() - start, 1e-9)))

    counts = (calls_per_sample(ours), calls_per_sample(peer))
    a, b = [], []
    for _ in range(max(1, repeats)):
        for fn, count, times in ((ours, counts[0], a), (peer, counts[1], b)):
            start = time.perf_counter()
            for _ in range(count):
                fn()
            times.append((time.perf_counter() - start) / count)
    return min(a), min(b)


# Shortest time of one sample in paired_seconds.
SAMPLE_SECONDS = 2e-3


def fmt_time(s):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6)):
        if s >= scale:
            return f"{s / scale:.3g} {unit}"
    return f"{s * 1e9:.0f} ns"


def row(function, peer, case, ours, theirs, target=None, accuracy="", inverse=False):
    """target: minimum peer/ours; inverse: the target is a maximum of ours/peer instead."""
    ratio = theirs / ours
    met = ""
    if target is not None:
        met = "met" if ((1 / ratio <= target) if inverse else (ratio >= target)) else "missed"
        target = f"ours <= {target}x peer" if inverse else f">= {target}x"
    return [function, peer, case, fmt_time(ours), fmt_time(theirs), f"{ratio:.2f}x",
            target or "", met, accuracy]


def markdown(rows, columns=COLUMNS):
    return markdown_table([dict(zip(columns, r)) for r in rows], columns)


# ---- rolling regression peers ------------------------------------------------------------

def numpy_prefix_sum_ols(y, x1, x2, window):
    """Rolling OLS of y on [1, x1, x2] from prefix sums (rows with a non-finite value left out),
    closed-form inverse of the 3x3 normal matrix; alpha, b1, b2, yhat, r2 as rolling_ols."""
    ok = np.isfinite(y) & np.isfinite(x1) & np.isfinite(x2)
    yy, u, v = (np.where(ok, a, 0.0) for a in (y, x1, x2))
    terms = np.stack([ok.astype(float), u, v, u * u, u * v, v * v, yy, u * yy, v * yy, yy * yy])
    c = np.concatenate([np.zeros((10, 1)), np.cumsum(terms, axis=1)], axis=1)
    s = c[:, window:] - c[:, :-window]
    k, s1, s2, s11, s12, s22, sy, s1y, s2y, syy = s
    c00 = s11 * s22 - s12 * s12
    c01 = s2 * s12 - s1 * s22
    c02 = s1 * s12 - s2 * s11
    c11 = k * s22 - s2 * s2
    c12 = s1 * s2 - k * s12
    c22 = k * s11 - s1 * s1
    det = k * c00 + s1 * c01 + s2 * c02
    with np.errstate(all="ignore"):
        a = (c00 * sy + c01 * s1y + c02 * s2y) / det
        b1 = (c01 * sy + c11 * s1y + c12 * s2y) / det
        b2 = (c02 * sy + c12 * s1y + c22 * s2y) / det
        sst = syy - sy * sy / k
        r2 = 1 - (syy - (a * sy + b1 * s1y + b2 * s2y)) / sst
    n = len(y)
    out = {key: np.full(n, np.nan) for key in ("alpha", "beta_B", "beta_Index", "yhat", "r2")}
    out["alpha"][window - 1:], out["beta_B"][window - 1:], out["beta_Index"][window - 1:] = a, b1, b2
    out["r2"][window - 1:] = r2
    out["yhat"][window - 1:] = a + b1 * x1[window - 1:] + b2 * x2[window - 1:]
    return out


def numba_sliding_ols():
    """A numba sliding-window update: raw sums, one row added and one removed per step."""
    import numba

    @numba.njit(cache=False)
    def sliding(y, x1, x2, window, alpha, b1, b2, yhat, r2):
        n = y.shape[0]
        s = np.zeros(10)
        for i in range(n):
            for sign, j in ((1.0, i), (-1.0, i - window)):
                if j < 0:
                    continue
                a, u, v = y[j], x1[j], x2[j]
                if not (np.isfinite(a) and np.isfinite(u) and np.isfinite(v)):
                    continue
                s[0] += sign
                s[1] += sign * u
                s[2] += sign * v
                s[3] += sign * u * u
                s[4] += sign * u * v
                s[5] += sign * v * v
                s[6] += sign * a
                s[7] += sign * u * a
                s[8] += sign * v * a
                s[9] += sign * a * a
            if i < window - 1:
                continue
            k, s1, s2, s11, s12, s22, sy, s1y, s2y, syy = s
            c00 = s11 * s22 - s12 * s12
            c01 = s2 * s12 - s1 * s22
            c02 = s1 * s12 - s2 * s11
            c11 = k * s22 - s2 * s2
            c12 = s1 * s2 - k * s12
            c22 = k * s11 - s1 * s1
            det = k * c00 + s1 * c01 + s2 * c02
            a_ = (c00 * sy + c01 * s1y + c02 * s2y) / det
            p = (c01 * sy + c11 * s1y + c12 * s2y) / det
            q = (c02 * sy + c12 * s1y + c22 * s2y) / det
            alpha[i], b1[i], b2[i] = a_, p, q
            yhat[i] = a_ + p * x1[i] + q * x2[i]
            r2[i] = 1 - (syy - (a_ * sy + p * s1y + q * s2y)) / (syy - sy * sy / k)

    def run(y, x1, x2, window):
        n = len(y)
        cols = [np.full(n, np.nan) for _ in range(5)]
        sliding(y, x1, x2, window, *cols)
        return dict(zip(("alpha", "beta_B", "beta_Index", "yhat", "r2"), cols))

    return run


def log_price_data(n, seed):
    """Log prices near 4.6 with 1 % daily moves: y on two correlated regressors."""
    rng = np.random.default_rng(seed)
    e = rng.normal(size=(3, n)).cumsum(axis=1) * 0.01
    x1, x2 = 4.6 + e[0], 4.6 + e[1]
    y = 4.6 + 0.8 * e[0] + 0.1 * e[1] + 0.003 * rng.normal(size=n)
    return y, x1, x2


def reference_window(y, x1, x2, i, window):
    """Centred least squares of one window in extended precision: alpha, b1, b2, r2."""
    rows = slice(i - window + 1, i + 1)
    Y, U, V = (np.asarray(a[rows], dtype=np.longdouble) for a in (y, x1, x2))
    Yc, Uc, Vc = Y - Y.mean(), U - U.mean(), V - V.mean()
    suu, suv, svv = (Uc * Uc).sum(), (Uc * Vc).sum(), (Vc * Vc).sum()
    suy, svy, syy = (Uc * Yc).sum(), (Vc * Yc).sum(), (Yc * Yc).sum()
    det = suu * svv - suv * suv
    b1 = (svv * suy - suv * svy) / det
    b2 = (suu * svy - suv * suy) / det
    alpha = Y.mean() - b1 * U.mean() - b2 * V.mean()
    r2 = (b1 * suy + b2 * svy) / syy
    scale = np.sqrt(syy)  # column-scaled errors: |delta b_j| |x_j - mean| / |y - mean|
    return alpha, b1, b2, r2, np.sqrt(suu) / scale, np.sqrt(svv) / scale, abs(Y.mean()) + abs(
        b1 * U.mean()) + abs(b2 * V.mean()) + np.sqrt(syy / window)


def worst_error(result, y, x1, x2, window, sample):
    """Largest column-scaled coefficient error and largest r2 error over the sampled windows."""
    coef, r2err = 0.0, 0.0
    for i in sample:
        alpha, b1, b2, r2, s1, s2, alpha_scale = reference_window(y, x1, x2, i, window)
        coef = max(coef, float(abs(result["beta_B"][i] - b1) * s1),
                   float(abs(result["beta_Index"][i] - b2) * s2),
                   float(abs(result["alpha"][i] - alpha) / alpha_scale))
        r2err = max(r2err, float(abs(result["r2"][i] - r2)))
    return coef, r2err


def bench_rolling_ols(cc, quick):
    n = 100_000 if quick else 1_000_000
    y, x1, x2 = log_price_data(n, seed=17)
    sliding = numba_sliding_ols()
    sliding(y[:100], x1[:100], x2[:100], 20)  # compile outside the timings
    rows, per_row = [], {}
    repeats = 3 if quick else 5
    rng = np.random.default_rng(0)
    for window in (20, 60, 250, 1000):
        sample = np.r_[rng.integers(window - 1, n, 150), n - 1]
        mine = cc.rolling_ols(y, x1, x2, window, window)
        ours_err = worst_error(mine, y, x1, x2, window, sample)
        per_row[window] = None
        for label, fn, target, inverse in (
                ("NumPy prefix sums", numpy_prefix_sum_ols, 2.0, False),
                ("numba sliding update", sliding, 1.5, True)):
            ours_t, theirs_t = paired_seconds(lambda: cc.rolling_ols(y, x1, x2, window, window),
                                              lambda: fn(y, x1, x2, window), repeats)
            per_row[window] = min(per_row[window] or ours_t, ours_t)
            peer_err = worst_error(fn(y, x1, x2, window), y, x1, x2, window, sample)
            wanted = target if window in (60, 250) else None
            rows.append(row("rolling_ols", label, f"n = {n:,}, window = {window}", ours_t,
                            theirs_t, wanted,
                            f"coef. {ours_err[0]:.1e} / {peer_err[0]:.1e}, "
                            f"r2 {ours_err[1]:.1e} / {peer_err[1]:.1e}", inverse))
        per_row[window] /= n
    ratio = per_row[1000] / per_row[20]
    rows.append(["rolling_ols", "itself, window 20", f"n = {n:,}, window = 1000",
                 f"{per_row[1000] * 1e9:.1f} ns/row", f"{per_row[20] * 1e9:.1f} ns/row",
                 f"{1 / ratio:.2f}x", "ours <= 1.5x", "met" if ratio <= 1.5 else "missed", ""])
    return rows


def drift_rows(cc, quick):
    """Worst error of sampled windows over the first and the last million rows of 1e7."""
    n = 1_000_000 if quick else 10_000_000
    y, x1, x2 = log_price_data(n, seed=23)
    window = 250
    start = time.perf_counter()
    mine = cc.rolling_ols(y, x1, x2, window, window)
    took = time.perf_counter() - start
    rng = np.random.default_rng(1)
    first = rng.integers(window - 1, min(n, 1_000_000), 300)
    last = np.r_[rng.integers(n - 1_000_000, n, 300), n - 1]
    e_first, e_last = worst_error(mine, y, x1, x2, window, first), worst_error(
        mine, y, x1, x2, window, last)
    return [["rolling_ols drift", f"n = {n:,}, window = {window} ({fmt_time(took)})",
             f"coef. {e_first[0]:.1e}, r2 {e_first[1]:.1e}",
             f"coef. {e_last[0]:.1e}, r2 {e_last[1]:.1e}"]]


# ---- unit-root tests ---------------------------------------------------------------------

def bench_adf(cc, quick):
    from arch.unitroot import ADF
    rows = []
    for n, max_lag in ([(1_000, 12)] if quick else [(1_000, 12), (10_000, 12), (1_000, 24)]):
        y = np.cumsum(np.random.default_rng(n + max_lag).normal(size=n))
        ours_t, theirs_t = paired_seconds(
            lambda: cc.fast_adf(y, max_lag),
            lambda: ADF(y, lags=None, max_lags=max_lag, method="aic", trend="c").stat, 5)
        mine = cc.fast_adf(y, max_lag)
        peer = ADF(y, lags=None, max_lags=max_lag, method="aic", trend="c")
        rows.append(row("fast_adf", 'arch ADF(method="aic")', f"n = {n:,}, max_lag = {max_lag}",
                        ours_t, theirs_t, 100.0 if (n, max_lag) == (1_000, 12) else None,
                        f"statistic {mine['adf_stat']:.4f} / {peer.stat:.4f}, "
                        f"lag {mine['used_lag']:.0f} / {peer.lags}"))
    return rows


def bench_kpss(cc, quick):
    from statsmodels.tsa.stattools import kpss
    rows = []
    for n in ([100_000] if quick else [100_000, 1_000_000]):
        y = np.cumsum(np.random.default_rng(5 * n).normal(size=n)) * 0.01 + 4.6
        mine = cc.fast_kpss(y)
        lags = int(mine["lags"])
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            ours_t, theirs_t = paired_seconds(lambda: cc.fast_kpss(y, "c", str(lags)),
                                              lambda: kpss(y, regression="c", nlags=lags), 5)
            stat = kpss(y, regression="c", nlags=lags)[0]
        rows.append(row("fast_kpss", f"statsmodels kpss(nlags={lags})", f"n = {n:,}", ours_t,
                        theirs_t, 2.0, f"statistic {mine['kpss_stat']:.10g} / {stat:.10g} "
                                       f"(rel. diff. {abs(mine['kpss_stat'] / stat - 1):.1e})"))
    return rows


def run(quick=False):
    import _cpp_core as cc
    rows = bench_rolling_ols(cc, quick) + bench_adf(cc, quick) + bench_kpss(cc, quick)
    return rows, drift_rows(cc, quick)


def report(quick=False):
    rows, drift = run(quick)
    return (markdown(rows) + "\n\nDrift of `rolling_ols` along the series (worst error of "
            "sampled windows against the extended-precision reference):\n\n"
            + markdown(drift, ("what", "case", "first million rows", "last million rows")))


if __name__ == "__main__":
    print(report("--quick" in sys.argv[1:]))
