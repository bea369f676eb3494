"""The Engle-Granger screen of a whole universe against a loop over statsmodels' coint.

    python bench/bench_coint.py [--quick]

A seeded universe of daily prices (500 series x 1,000 days; --quick: 60 x 500) with a market
factor, sector factors and cointegrated pairs inside each sector. ``cpp_core.coint_screen``
tests every ordered pair (lag by AIC up to 10); statsmodels' ``coint(y, x, maxlag=10,
autolag="aic")`` is timed on a sample of the pairs in the same run (one BLAS thread on both
sides) and its time per pair extrapolated to all pairs. Accuracy: the relative difference of
the statistics and the lag agreement on the sample, which includes the pairs whose hedge
regression fits best (residual smallest against the levels: the worst conditioned for the
screen's cross products). Also the time and peak memory of one tile (two blocks of 128 series),
the unit of work of the distributed screen.
"""
from __future__ import annotations

import sys
import time
import tracemalloc
import warnings
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from timing import one_blas_thread  # noqa: E402

one_blas_thread()

import numpy as np  # noqa: E402

MAX_LAG = 10


def universe(series, days, seed=20):
    """Log prices: market + one of 10 sector factors + idiosyncratic walk; in each sector a
    fifth of the names are a sector leader plus a stationary spread (cointegrated pairs)."""
    rng = np.random.default_rng(seed)
    market = rng.normal(0.0003, 0.01, size=days).cumsum()
    sectors = rng.normal(0.0, 0.006, size=(days, 10)).cumsum(axis=0)
    sector = np.arange(series) % 10
    beta = rng.uniform(0.6, 1.4, size=series)
    logp = market[:, None] * beta + sectors[:, sector] \
        + rng.normal(0.0, 0.012, size=(days, series)).cumsum(axis=0)
    spread = np.zeros((days, series))
    for t in range(1, days):
        spread[t] = 0.9 * spread[t - 1] + rng.normal(0.0, 0.004, size=series)
    tied = np.flatnonzero(np.arange(series) % 5 == 4)
    leader = tied - 4
    logp[:, tied] = logp[:, leader] * rng.uniform(0.8, 1.2, size=len(tied)) + spread[:, tied]
    return 100.0 * np.exp(logp + rng.uniform(-1, 1, size=series))


def tile_cost(R, sst, block):
    """Time and peak traced memory of one off-diagonal tile of `block` x `block` series."""
    from cpp_core import _engle_granger as eg
    RI, RJ = np.ascontiguousarray(R[:, :block]), np.ascontiguousarray(R[:, block:2 * block])
    eg.screen_tile(RI, RJ, sst[:block], sst[block:2 * block], MAX_LAG, "aic", False)
    tracemalloc.start()
    start = time.perf_counter()
    eg.screen_tile(RI, RJ, sst[:block], sst[block:2 * block], MAX_LAG, "aic", False)
    elapsed = time.perf_counter() - start
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return elapsed, peak


def run(quick=False):
    import cpp_core
    from cpp_core import cointegration
    from statsmodels.tsa.stattools import coint as sm_coint

    series, days, sample = (60, 500, 12) if quick else (500, 1000, 60)
    prices = universe(series, days)
    pairs = series * (series - 1)
    cpp_core.coint_screen(prices[:, :20], max_lag=MAX_LAG)  # warm-up
    start = time.perf_counter()
    frame = cpp_core.coint_screen(prices, max_lag=MAX_LAG)
    ours_total = time.perf_counter() - start

    # The sample: the best-fitting pairs (worst conditioned) and random ones.
    u, _, _ = cointegration._prepare(prices, None, "c", MAX_LAG, "aic")
    S = u.R.T @ u.R
    r2 = S ** 2 / np.outer(np.diag(S), np.diag(S))
    np.fill_diagonal(r2, -1.0)
    order = np.argsort(r2, axis=None)[::-1]
    worst = [divmod(int(k), series) for k in order[: sample // 3]]
    rng = np.random.default_rng(1)
    rand = [tuple(rng.choice(series, size=2, replace=False)) for _ in range(sample - len(worst))]
    chosen = worst + [(int(a), int(b)) for a, b in rand]
    start = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ref = [sm_coint(prices[:, a], prices[:, b], maxlag=MAX_LAG, autolag="aic")[0] for a, b in chosen]
    peer_per_pair = (time.perf_counter() - start) / len(chosen)
    pos = {(a, b): i for i, (a, b) in enumerate(zip(frame.y, frame.x))}
    ours_stats = frame.stat.to_numpy()[[pos[p] for p in chosen]]
    rel = np.abs(ours_stats / np.asarray(ref) - 1.0)
    lags_equal = sum(int(frame.lag.iloc[pos[p]]) == cpp_core.coint(prices[:, p[0]], prices[:, p[1]],
                                                                   max_lag=MAX_LAG).used_lag
                     for p in chosen)
    tile_time, tile_peak = tile_cost(u.R, u.sst, min(128, series // 2))
    ours_per_pair = ours_total / pairs
    return {
        "series": series, "days": days, "pairs": pairs, "ours_total": ours_total,
        "ours_per_pair": ours_per_pair, "peer_per_pair": peer_per_pair,
        "peer_total": peer_per_pair * pairs, "ratio": peer_per_pair / ours_per_pair,
        "sample": len(chosen), "worst_r2": float(r2.max()), "rel_worst_sample": float(rel[: len(worst)].max()),
        "rel_all": float(rel.max()), "lags_equal": lags_equal,
        "tile_block": min(128, series // 2), "tile_time": tile_time, "tile_peak": tile_peak,
        "rejected": float((frame.pvalue < 0.05).mean()),
    }


def markdown(r):
    lines = [
        "| case | ours (whole screen) | ours per pair | statsmodels per pair (extrapolated total) "
        "| statsmodels / ours | target | accuracy on the sample |",
        "|---|---|---|---|---|---|---|",
        f"| {r['series']} series x {r['days']:,} days, {r['pairs']:,} ordered pairs, max_lag "
        f"{MAX_LAG} by AIC | {r['ours_total']:.2f} s | {r['ours_per_pair'] * 1e6:.1f} µs "
        f"| {r['peer_per_pair'] * 1e3:.1f} ms ({r['peer_total'] / 60:.0f} min) "
        f"| {r['ratio']:.0f}x | >= 300x | {r['sample']} pairs (a third the best-fitting, R² up "
        f"to {r['worst_r2']:.7f}): statistic within {r['rel_all']:.1e} relative "
        f"({r['rel_worst_sample']:.1e} on the best-fitting), lag equal on "
        f"{r['lags_equal']}/{r['sample']} |",
        "",
        f"One tile of {r['tile_block']} x {r['tile_block']} series (both orientations, "
        f"{2 * r['tile_block'] ** 2:,} pairs): {r['tile_time']:.2f} s, peak memory "
        f"{r['tile_peak'] / 2 ** 20:.0f} MiB (NumPy allocations, traced).",
    ]
    return "\n".join(lines)


def report(quick=False):
    return markdown(run(quick))


if __name__ == "__main__":
    print(report("--quick" in sys.argv[1:]))
