"""Cost of the public package cpp_core over the raw core _cpp_core, on the same work.

    python bench/bench_public.py [--quick]

Each row times a cpp_core call and the raw _cpp_core call that does the same computation on
the same numbers (same lag bound, same window), best of several runs, and says whether the two
give the same numbers. The difference is the Python layer: argument checks, the conversion of
Series/DataFrames and 'call'/'put' flags, result objects, and the p-values and critical values
computed from the response surfaces (the raw functions return step p-values instead).
Importable: ``run`` returns rows, ``markdown`` renders them; bench/run.py prints the table.
"""
from __future__ import annotations

import argparse
import warnings

import numpy as np
import pandas as pd

import _cpp_core
import cpp_core
from timing import best_time, markdown_table

COLUMNS = ("function", "case", "_cpp_core", "cpp_core", "cpp_core - _cpp_core", "cpp_core / _cpp_core",
           "same numbers")


def _fmt(seconds):
    return f"{seconds * 1e6:.1f} µs" if abs(seconds) < 1e-3 else f"{seconds * 1e3:.2f} ms"


def _row(function, case, raw, public, same, repeats):
    t_raw, t_pub = best_time(raw, repeats), best_time(public, repeats)
    return {"function": function, "case": case, "_cpp_core": _fmt(t_raw),
            "cpp_core": _fmt(t_pub), "cpp_core - _cpp_core": _fmt(t_pub - t_raw),
            "cpp_core / _cpp_core": f"{t_pub / t_raw:.2f}",
            "same numbers": "yes" if same else "NO"}


def run(quick=False):
    rng = np.random.default_rng(4)
    repeats = 3 if quick else 7
    n = 10_000 if quick else 200_000
    rows = []

    # One quote from Python: the fixed cost per call.
    scalar_raw = lambda: _cpp_core.implied_volatility(5.0, 100.0, 105.0, 0.5, 1.0)  # noqa: E731
    scalar_pub = lambda: cpp_core.implied_volatility(5.0, 100.0, 105.0, 0.5)  # noqa: E731
    loops = 200 if quick else 2_000
    rows.append(_row("implied_volatility", f"{loops} scalar calls",
                     lambda: [scalar_raw() for _ in range(loops)],
                     lambda: [scalar_pub() for _ in range(loops)],
                     scalar_raw() == scalar_pub(), repeats))

    # A chain as a DataFrame with string flags, against ndarrays and a numeric flag.
    F = rng.uniform(50.0, 150.0, n)
    K = F * np.exp(rng.normal(0.0, 0.2, n))
    T = rng.uniform(0.05, 3.0, n)
    theta = np.where(K > F, 1.0, -1.0)
    price = _cpp_core.black_price_array(F, K, 0.25, T, theta)
    chain = pd.DataFrame({"price": price, "F": F, "K": K, "T": T,
                          "type": np.where(theta > 0, "call", "put")},
                         index=pd.date_range("2020-01-01", periods=n, freq="min"))
    raw = lambda: _cpp_core.implied_volatility_array(price, F, K, T, theta)  # noqa: E731
    pub = lambda: cpp_core.implied_volatility(chain["price"], chain["F"], chain["K"],  # noqa: E731
                                              chain["T"], chain["type"])
    rows.append(_row("implied_volatility", f"chain of {n} quotes (Series, 'call'/'put')",
                     raw, pub, np.array_equal(raw(), pub().to_numpy()), repeats))

    # ADF and KPSS on one 1,000-point Series, and ADF on a dates x tickers panel: the public
    # functions against the core functions they call, on the same numbers.
    length = 1_000
    series = pd.Series(np.cumsum(rng.standard_normal(length)),
                       index=pd.bdate_range("2020-01-01", periods=length))
    y = series.to_numpy()
    raw = lambda: _cpp_core.adf_test(y, None, "c", "AIC", True)  # noqa: E731
    pub = lambda: cpp_core.adf(series)  # noqa: E731
    rows.append(_row("adf", f"one Series of {length}", raw, pub, raw()["stat"] == pub().stat,
                     repeats * 20))
    raw = lambda: _cpp_core.kpss_test(y, "c", "auto")  # noqa: E731
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # a random walk's p-value is clipped: one warning a call
        pub = lambda: cpp_core.kpss(series)  # noqa: E731
        rows.append(_row("kpss", f"one Series of {length}", raw, pub,
                         raw()["stat"] == pub().stat, repeats * 20))
    length, lag = 500, 8
    tickers = 200 if quick else 2_000
    panel = pd.DataFrame(np.cumsum(rng.standard_normal((length, tickers)), axis=0),
                         index=pd.bdate_range("2020-01-01", periods=length),
                         columns=[f"T{i}" for i in range(tickers)])
    values = panel.to_numpy()
    raw = lambda: _cpp_core.adf_test_panel(values, lag, "c", "AIC", True, axis=0)  # noqa: E731
    pub = lambda: cpp_core.adf_panel(panel, max_lag=lag)  # noqa: E731
    rows.append(_row("adf_panel", f"{length} dates x {tickers} tickers, max_lag {lag}", raw, pub,
                     np.array_equal(raw()["stat"], pub()["stat"].to_numpy()), repeats))

    # Rolling regression of a 1,000-row Series on a DataFrame, returned as a DataFrame.
    for m, k in ((1_000, 2), (1_000, 5), (5_000 if quick else 50_000, 2)):
        X = pd.DataFrame(rng.standard_normal((m, k)), columns=[f"f{j}" for j in range(k)],
                         index=pd.bdate_range("1990-01-01", periods=m))
        yy = X.sum(axis=1) + rng.standard_normal(m)
        yv, Xv = yy.to_numpy(), X.to_numpy()
        raw = lambda: _cpp_core.rolling_least_squares(yv, Xv, 60)  # noqa: E731
        pub = lambda: cpp_core.rolling_ols(yy, X, window=60)  # noqa: E731
        rows.append(_row("rolling_ols", f"{m} rows, {k} regressors, window 60", raw, pub,
                         np.array_equal(raw()["params"][:, 1], pub()["f0"].to_numpy(),
                                        equal_nan=True), repeats * (10 if m <= 1_000 else 1)))
    return rows


def markdown(rows):
    return markdown_table(rows, COLUMNS)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="small sizes (seconds)")
    args = parser.parse_args(argv)
    print(markdown(run(args.quick)))


if __name__ == "__main__":
    main()
