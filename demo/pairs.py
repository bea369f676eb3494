"""Pair screen of a bundled universe: the Engle-Granger test of every ordered pair of 16 stocks
by coint_screen, the best pairs with their hedge ratios and half-lives, what the same statistics
would say read with the Dickey-Fuller table (the mistake of testing a fitted spread by ADF), and a
picture of the screen's p-values and the best pairs' spreads with z-score bands."""
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import cpp_core  # noqa: E402

MAX_LAG = 10
LEVEL = 0.05


def run(data_dir, out_dir):
    px = pd.read_csv(data_dir / "universe_prices.csv", comment="#", index_col="date",
                     parse_dates=True)
    stocks = px.drop(columns="Index")
    m = stocks.shape[1]
    start = time.perf_counter()
    screen = cpp_core.coint_screen(stocks, max_lag=MAX_LAG)
    elapsed = time.perf_counter() - start
    print(f"\n== Pair screen: Engle-Granger test of all {len(screen)} ordered pairs of {m} stocks, "
          f"{len(px)} days (lag by AIC up to {MAX_LAG}), {elapsed * 1e3:.0f} ms")
    hits = screen[screen.pvalue <= LEVEL]
    print(f"   {len(hits)} pairs at p <= {LEVEL:g}; about {LEVEL * len(screen):.0f} would be flagged "
          f"by chance alone: rank by p-value and confirm out of sample")
    best = screen.sort_values("pvalue").head(8)
    print(f"   {'y':<6}{'x':<6}{'stat':>8}{'p':>10}{'lag':>5}{'hedge':>8}{'half-life':>11}")
    for r in best.itertuples():
        print(f"   {r.y:<6}{r.x:<6}{r.stat:>8.3f}{r.pvalue:>10.2e}{r.lag:>5}{r.beta:>8.3f}"
              f"{r.half_life:>9.1f} d")
    # The same statistics read with the Dickey-Fuller table (one series, known in advance):
    # what ADF on each fitted spread would report.
    df_p = cpp_core.adf_pvalue(screen.stat.to_numpy(), "c")
    print(f"   read with the Dickey-Fuller table instead (ADF on the fitted spread), "
          f"{int(np.sum(df_p <= LEVEL))} pairs would pass at {LEVEL:g}: the hedge fit makes every "
          f"residual look stationary, so the test needs Engle-Granger's critical values "
          f"({cpp_core.coint(stocks.iloc[:, 0], stocks.iloc[:, 1]).critical_values['5%']:.2f} "
          f"at 5 % for a pair, not -2.86)")

    top = best.iloc[0]
    result = cpp_core.coint(stocks[top.y], stocks[top.x], max_lag=MAX_LAG)
    print(f"   best pair {top.y} on {top.x}: {result.coefficients}")

    fig, axes = plt.subplots(1, 2, figsize=(13, 5.5), gridspec_kw={"width_ratios": [1, 1.25]})
    grid = np.full((m, m), np.nan)
    pos = {name: i for i, name in enumerate(stocks.columns)}
    grid[[pos[y] for y in screen.y], [pos[x] for x in screen.x]] = screen.pvalue
    ax = axes[0]
    image = ax.imshow(-np.log10(np.clip(grid, 1e-12, 1.0)), cmap="viridis", vmin=0, vmax=8)
    ax.set_xticks(range(m), stocks.columns, rotation=90, fontsize=7)
    ax.set_yticks(range(m), stocks.columns, fontsize=7)
    ax.set_xlabel("x (hedge)")
    ax.set_ylabel("y")
    ax.set_title("Engle-Granger p-values, -log10 (2 = 1 %)")
    fig.colorbar(image, ax=ax, shrink=0.8)
    ax = axes[1]
    shown = []
    for r in best.itertuples():
        if {r.y, r.x} in shown:
            continue  # one orientation per pair
        shown.append({r.y, r.x})
        spread = cpp_core.coint(stocks[r.y], stocks[r.x], max_lag=MAX_LAG).resid
        z = (spread - spread.mean()) / spread.std()
        ax.plot(z.index, z - 6 * (len(shown) - 1), lw=0.7, label=f"{r.y} ~ {r.x} (p {r.pvalue:.0e})")
        for band in (-2, 0, 2):
            ax.axhline(band - 6 * (len(shown) - 1), color="grey", lw=0.6 if band else 0.8,
                       ls="--" if band else "-")
        if len(shown) == 3:
            break
    ax.set_yticks([])
    ax.set_ylim(-6 * len(shown) + 2, 6)
    ax.set_title("Best pairs: spread z-scores with +-2 bands (offset)")
    ax.legend(loc="upper left", fontsize=8)
    fig.tight_layout()
    fig.savefig(out_dir / "pairs_screen.png", dpi=110)
    plt.close(fig)
