"""Pairs trading on bundled prices: a rolling hedge ratio of stock A on stock B and the market
index by rolling_ols, the spread it leaves, and ADF/KPSS stationarity tests on the spread and
on the raw prices."""
import csv
import warnings

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import cpp_core  # noqa: E402

WINDOW = 60
MIN_OBS = 45
MAX_LAG = 10


def load(path):
    with path.open() as f:
        rows = list(csv.DictReader(f))
    dates = pd.DatetimeIndex([r["date"] for r in rows], name="date")
    cols = {k: [float(r[k]) for r in rows] for k in ("A", "B", "Index", "true_hedge_ratio")}
    return dates, pd.DataFrame(cols, index=dates)


def run(data_dir, out_dir):
    dates, px = load(data_dir / "pair_prices.csv")
    a, b, index = px["A"], px["B"], px["Index"]
    n = len(a)
    print(f"\n== Rolling hedge ratio: A on B and the index, {n} days "
          f"({dates[0].date()} .. {dates[-1].date()}), window {WINDOW}, min_nobs {MIN_OBS}")

    fit = cpp_core.rolling_ols(a, px[["B", "Index"]], WINDOW, min_nobs=MIN_OBS)
    # Trade tomorrow on today's estimate: the spread uses the coefficients of the day before.
    before = fit.shift(1)
    spread = a - (before["const"] + before["B"] * b + before["Index"] * index)
    ok = fit["B"].notna()
    err = (fit["B"] - px["true_hedge_ratio"])[ok].abs()
    print(f"   estimated on {ok.sum()} days; beta_B last {fit['B'].iloc[-1]:.3f} "
          f"(t = {fit['t_B'].iloc[-1]:.1f}, true {px['true_hedge_ratio'].iloc[-1]:.3f}), "
          f"median |error| {err.median():.3f}; beta_Index last {fit['Index'].iloc[-1]:.4f}; "
          f"median R^2 {fit['r2'].median():.3f}")

    ridge = cpp_core.rolling_ols(a, px[["B", "Index"]], WINDOW, min_nobs=MIN_OBS,
                                 ridge_lambda=50.0)
    print(f"   with ridge_lambda 50 (intercept penalised too): beta_B last {ridge['B'].iloc[-1]:.3f}, "
          f"beta_Index last {ridge['Index'].iloc[-1]:.4f}")
    # One window over the whole sample gives the static (full-sample) hedge at the last row.
    static = cpp_core.rolling_ols(a, px[["B", "Index"]], n).iloc[-1]
    static_spread = a - (static["const"] + static["B"] * b + static["Index"] * index)
    print(f"   static full-sample fit: beta_B {static['B']:.3f} (se {static['bse_B']:.4f}), "
          f"beta_Index {static['Index']:.4f}, R^2 {static['r2']:.4f}")

    print(f"\n== Stationarity (ADF: lag by AIC up to {MAX_LAG}, refitted as statsmodels does; "
          "KPSS: Hobijn et al.'s lag count)")
    print(f"   {'series':<22}{'ADF stat':>10}{'p':>7}{'lag':>5}   {'KPSS stat':>10}{'p':>7}"
          f"{'lags':>6}   verdict")
    tests = [("rolling spread", spread.dropna(), "c"), ("static spread", static_spread, "c"),
             ("A", a, "ct"), ("B", b, "ct"), ("Index", index, "ct")]
    for name, y, reg in tests:
        adf = cpp_core.adf(y, MAX_LAG, reg)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", cpp_core.InterpolationWarning)  # p-value clipped
            kp = cpp_core.kpss(y, reg)
        stationary = adf.pvalue <= 0.05 and kp.pvalue >= 0.10
        unit_root = adf.pvalue > 0.10 and kp.pvalue <= 0.05
        verdict = "stationary" if stationary else "unit root" if unit_root else "mixed"
        print(f"   {name + ' (' + reg + ')':<22}{adf.stat:>10.3f}{adf.pvalue:>7.3f}"
              f"{adf.used_lag:>5d}   {kp.stat:>10.3f}{kp.pvalue:>7.3f}{kp.used_lag:>6d}   {verdict}")

    fig, axes = plt.subplots(3, 1, figsize=(8, 8), sharex=True)
    ax = axes[0]
    ax.plot(dates, a, label="A", lw=0.9)
    ax.plot(dates, b * 10, label="B x 10", lw=0.9)
    ax.plot(dates, index / 10, label="Index / 10", lw=0.9)
    ax.set_ylabel("price")
    ax.legend(loc="upper left")
    ax.set_title(f"Pair A ~ B + Index, rolling OLS over {WINDOW} days")
    ax = axes[1]
    ax.plot(dates, fit["B"], label="rolling beta_B", lw=1.0)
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
