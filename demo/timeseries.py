"""Pairs trading on bundled prices: a rolling hedge ratio of stock A on stock B and the market
index by rolling_ols, the spread it leaves, ADF/KPSS unit-root tests on the raw prices and the
Engle-Granger cointegration test of A on B and the index."""
import csv

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import _cpp_core  # noqa: E402
import cpp_core  # noqa: E402

WINDOW = 60
MIN_OBS = 45
MAX_LAG = 10


def load(path):
    with path.open() as f:
        rows = list(csv.DictReader(f))
    dates = np.array([r["date"] for r in rows], dtype="datetime64[D]")
    cols = {k: np.array([float(r[k]) for r in rows]) for k in ("A", "B", "Index", "true_hedge_ratio")}
    return dates, cols


def run(data_dir, out_dir):
    dates, px = load(data_dir / "pair_prices.csv")
    a, b, index = px["A"], px["B"], px["Index"]
    n = len(a)
    print(f"\n== Rolling hedge ratio: A on B and the index, {n} days "
          f"({dates[0]} .. {dates[-1]}), window {WINDOW}, min_obs {MIN_OBS}")

    fit = _cpp_core.rolling_ols(a, b, index, WINDOW, MIN_OBS)
    # Trade tomorrow on today's estimate: the spread uses the coefficients of the day before.
    spread = np.full(n, np.nan)
    spread[1:] = a[1:] - (fit["alpha"][:-1] + fit["beta_B"][:-1] * b[1:]
                          + fit["beta_Index"][:-1] * index[1:])
    ok = np.isfinite(fit["beta_B"])
    err = np.abs(fit["beta_B"][ok] - px["true_hedge_ratio"][ok])
    print(f"   estimated on {ok.sum()} days; beta_B last {fit['beta_B'][-1]:.3f} "
          f"(true {px['true_hedge_ratio'][-1]:.3f}), median |error| {np.median(err):.3f}; "
          f"beta_Index last {fit['beta_Index'][-1]:.4f}; median R^2 {np.nanmedian(fit['r2']):.3f}")

    ridge = _cpp_core.rolling_ols(a, b, index, WINDOW, MIN_OBS, ridge_lambda=50.0)
    print(f"   with ridge_lambda 50 (intercept penalised too): beta_B last {ridge['beta_B'][-1]:.3f}, "
          f"beta_Index last {ridge['beta_Index'][-1]:.4f}")
    # One window over the whole sample gives the static (full-sample) hedge at the last row.
    static = _cpp_core.rolling_ols(a, b, index, n, 3)
    print(f"   static full-sample fit: beta_B {static['beta_B'][-1]:.3f}, "
          f"beta_Index {static['beta_Index'][-1]:.4f}, R^2 {static['r2'][-1]:.4f}")

    print(f"\n== Stationarity (ADF: lag by AIC up to {MAX_LAG}; KPSS: Schwert lag rule)")
    print(f"   {'series':<22}{'ADF stat':>10}{'p':>6}{'lag':>5}   {'KPSS stat':>10}{'p':>6}"
          f"{'lags':>6}   verdict")
    tests = [("A", a, "ct"), ("B", b, "ct"), ("Index", index, "ct")]
    for name, y, reg in tests:
        adf = _cpp_core.fast_adf(y, MAX_LAG, reg)
        kp = _cpp_core.fast_kpss(y, reg)
        stationary = adf["p_value"] <= 0.05 and kp["p_value"] >= 0.10
        unit_root = adf["p_value"] > 0.10 and kp["p_value"] <= 0.05
        verdict = "stationary" if stationary else "unit root" if unit_root else "mixed"
        print(f"   {name + ' (' + reg + ')':<22}{adf['adf_stat']:>10.3f}{adf['p_value']:>6.2f}"
              f"{adf['used_lag']:>5.0f}   {kp['kpss_stat']:>10.3f}{kp['p_value']:>6.2f}"
              f"{kp['lags']:>6.0f}   {verdict}")

    # A spread fitted on the same data is not tested by ADF: least squares makes it look as
    # stationary as the sample allows. Engle-Granger's test reads the statistic with the
    # distribution of a fitted residual (MacKinnon's tables for three variables here).
    eg = cpp_core.coint(a, np.column_stack([b, index]), max_lag=MAX_LAG)
    print(f"   Engle-Granger, A on B and Index (c): stat {eg.stat:.3f}, p {eg.pvalue:.4f}, "
          f"lag {eg.used_lag}, 5 % critical value {eg.critical_values['5%']:.2f}, half-life "
          f"{eg.half_life:.1f} days: {'cointegrated' if eg.pvalue <= 0.05 else 'not cointegrated'} "
          f"(not ADF on a fitted spread: see the pair screen below)")

    fig, axes = plt.subplots(3, 1, figsize=(8, 8), sharex=True)
    ax = axes[0]
    ax.plot(dates, a, label="A", lw=0.9)
    ax.plot(dates, b * 10, label="B x 10", lw=0.9)
    ax.plot(dates, index / 10, label="Index / 10", lw=0.9)
    ax.set_ylabel("price")
    ax.legend(loc="upper left")
    ax.set_title(f"Pair A ~ B + Index, rolling OLS over {WINDOW} days")
    ax = axes[1]
    ax.plot(dates, fit["beta_B"], label="rolling beta_B", lw=1.0)
    ax.plot(dates, px["true_hedge_ratio"], "k--", lw=0.8, label="true hedge ratio")
    ax.set_ylabel("hedge ratio")
    ax.legend(loc="upper left")
    ax = axes[2]
    ax.plot(dates, spread, lw=0.7, color="C3")
    ax.axhline(0.0, color="grey", lw=0.8)
    ax.set_ylabel("spread on yesterday's fit")
    fig.tight_layout()
    fig.savefig(out_dir / "hedge_ratio.png", dpi=110)
    plt.close(fig)
