"""cpp_core.rolling_ols against statsmodels' RollingOLS(...).fit() on the same work.

    python bench/bench_rolling_regression.py [--quick]

n = 10,000 rows, window 60, k = 1, 2 and 5 regressors plus a constant: both compute the
coefficients, their (non-robust) standard errors, t-values and R^2 of every window, in one
process on identical inputs, one BLAS thread, and the time of RollingOLS includes reading those
four results. The accuracy column gives each side's worst relative error of the coefficients
against an independent reference: least squares of a sample of windows with NumPy's lstsq
(QR/SVD on the window's rows). A second table times the two-regressor core kernel
``_cpp_core.rolling_ols`` (coefficients, fitted value and R^2 only) against the general one.
Importable: ``run`` returns rows, ``markdown`` renders them.
"""
from __future__ import annotations

import argparse
import time
import warnings

from timing import best_time, markdown_table, one_blas_thread

one_blas_thread()

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import statsmodels.api as sm  # noqa: E402
from statsmodels.regression.rolling import RollingOLS  # noqa: E402

import _cpp_core  # noqa: E402
import cpp_core  # noqa: E402

COLUMNS = ("k", "case", "cpp_core", "RollingOLS", "RollingOLS / cpp_core", "target", "met",
           "worst rel. error cpp_core", "worst rel. error RollingOLS")
KERNEL_COLUMNS = ("case", "_cpp_core.rolling_ols (2 regressors)",
                  "_cpp_core.rolling_least_squares (k = 2)", "cpp_core.rolling_ols (DataFrame)")
TARGET = 100.0


def _fmt(seconds):
    return f"{seconds * 1e3:.2f} ms" if seconds < 1 else f"{seconds:.2f} s"


def _data(n, k, seed):
    # Log-price-like regressors (random walks about a level) and a dependent series on them.
    rng = np.random.default_rng(seed)
    X = 4.0 + np.cumsum(0.01 * rng.standard_normal((n, k)), axis=0)
    y = 1.0 + X @ rng.uniform(-1.0, 1.0, k) + 0.01 * rng.standard_normal(n)
    columns = [f"x{j + 1}" for j in range(k)]
    index = pd.bdate_range("1990-01-01", periods=n)
    return pd.Series(y, index=index, name="y"), pd.DataFrame(X, index=index, columns=columns)


def _worst_error(params, y, X, window, sample):
    worst = 0.0
    for i in sample:
        rows = slice(i - window + 1, i + 1)
        A = np.column_stack([np.ones(window), X[rows]])
        ref, *_ = np.linalg.lstsq(A, y[rows], rcond=None)
        worst = max(worst, float(np.max(np.abs(params[i] - ref) / np.abs(ref))))
    return worst


def run(quick=False):
    n, window = (2_000 if quick else 10_000), 60
    repeats = 1 if quick else 3
    rows = []
    for k in (1, 2, 5):
        y, X = _data(n, k, seed=k)
        design = sm.add_constant(X)
        ours = lambda: cpp_core.rolling_ols(y, X, window)  # noqa: E731

        def peer():
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                r = RollingOLS(y, design, window).fit()
                return r.params, r.bse, r.tvalues, r.rsquared

        t_ours = best_time(ours, 5 * repeats)
        start = time.perf_counter()
        for _ in range(repeats):
            peer_result = peer()
        t_peer = (time.perf_counter() - start) / repeats
        out = ours()
        names = ["const", *X.columns]
        sample = np.linspace(window - 1, n - 1, 25).astype(int)
        yv, Xv = y.to_numpy(), X.to_numpy()
        ratio = t_peer / t_ours
        rows.append({
            "k": str(k), "case": f"n = {n:,}, window {window}", "cpp_core": _fmt(t_ours),
            "RollingOLS": _fmt(t_peer), "RollingOLS / cpp_core": f"{ratio:.0f}",
            "target": f">= {TARGET:.0f}", "met": "yes" if ratio >= TARGET else "no",
            "worst rel. error cpp_core": f"{_worst_error(out[names].to_numpy(), yv, Xv, window, sample):.1e}",
            "worst rel. error RollingOLS": f"{_worst_error(peer_result[0].to_numpy(), yv, Xv, window, sample):.1e}",
        })
    return rows


def kernel_rows(quick=False):
    n, window = (20_000 if quick else 200_000), 60
    y, X = _data(n, 2, seed=2)
    yv, Xv = y.to_numpy(), X.to_numpy()
    x1, x2 = np.ascontiguousarray(Xv[:, 0]), np.ascontiguousarray(Xv[:, 1])
    repeats = 3 if quick else 7
    return [{
        "case": f"n = {n:,}, window {window}",
        "_cpp_core.rolling_ols (2 regressors)": _fmt(best_time(
            lambda: _cpp_core.rolling_ols(yv, x1, x2, window, 3), repeats)),
        "_cpp_core.rolling_least_squares (k = 2)": _fmt(best_time(
            lambda: _cpp_core.rolling_least_squares(yv, Xv, window), repeats)),
        "cpp_core.rolling_ols (DataFrame)": _fmt(best_time(
            lambda: cpp_core.rolling_ols(y, X, window), repeats)),
    }]


def markdown(rows, kernels):
    return markdown_table(rows, COLUMNS) + "\n\n" + markdown_table(kernels, KERNEL_COLUMNS)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="small sizes (seconds)")
    args = parser.parse_args(argv)
    print(markdown(run(args.quick), kernel_rows(args.quick)))


if __name__ == "__main__":
    main()
