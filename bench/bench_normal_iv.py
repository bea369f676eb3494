"""Implied normal (Bachelier) volatility against QuantLib's bachelierBlackFormulaImpliedVol.

A chain of rates-style quotes (forwards and strikes from -1% to 5%, normal volatilities of 20 to
200 basis points, expiries of a week to ten years, calls and puts in and out of the money), priced
by bachelier_price_array. Ours: implied_normal_volatility_array over the whole chain (time per
quote) and the scalar implied_normal_volatility in a Python loop; the peer: QuantLib's closed form
(also Jäckel 2017) looped from Python, the only way to call it. Accuracy of both sides: the largest
relative error against the volatility that generated the price.
"""
from __future__ import annotations


def _chain(n, seed=23):
    import numpy as np
    rng = np.random.default_rng(seed)
    F = rng.uniform(-0.01, 0.05, n)
    K = F + rng.normal(0.0, 0.01, n)
    T = np.exp(rng.uniform(np.log(7 / 365), np.log(10.0), n))
    sigma = rng.uniform(0.002, 0.02, n)
    theta = rng.choice([-1.0, 1.0], n)
    return F, K, T, sigma, theta


def bench_normal_volatility(cc, quick):
    import statistics

    import numpy as np
    import QuantLib as ql
    from timing import median_seconds, row

    n = 2_000 if quick else 100_000
    F, K, T, sigma, theta = _chain(n)
    price = cc.bachelier_price_array(F, K, sigma, T, theta)
    keep = price > np.where(theta > 0, np.maximum(F - K, 0), np.maximum(K - F, 0)) * (1 + 1e-12)
    F, K, T, sigma, theta, price = (a[keep] for a in (F, K, T, sigma, theta, price))
    n = price.size
    repeats = 3 if quick else 7

    quotes = list(zip(price.tolist(), F.tolist(), K.tolist(), T.tolist(), theta.tolist()))
    scalar = cc.implied_normal_volatility
    call, put = ql.Option.Call, ql.Option.Put
    peer_quotes = [(call if th > 0 else put, k, f, t, p) for p, f, k, t, th in quotes]
    implied = ql.bachelierBlackFormulaImpliedVol

    def ours_array_call():
        cc.implied_normal_volatility_array(price, F, K, T, theta)

    def ours_loop():
        for q in quotes:
            scalar(*q)

    def peer_loop():
        for q in peer_quotes:
            implied(*q)
    # The three are timed in turn, round after round: each keeps its median time, and a ratio is
    # the median of the ratios of the same round, so that a change of the machine's load during
    # the run weighs on both sides of it alike.
    samples = {f: [] for f in (ours_array_call, ours_loop, peer_loop)}
    for f in samples:
        f()  # warm-up
    for _ in range(repeats):
        for f, times in samples.items():
            times.append(median_seconds(f, 1, warm_up=False))
    ours_array, ours_scalar, theirs = (statistics.median(t) / n for t in samples.values())
    peer_times = samples[peer_loop]
    array_ratio = statistics.median(p / o for p, o in zip(peer_times, samples[ours_array_call]))
    scalar_ratio = statistics.median(p / o for p, o in zip(peer_times, samples[ours_loop]))

    ours_vols = cc.implied_normal_volatility_array(price, F, K, T, theta)
    peer_vols = np.array([implied(*q) for q in peer_quotes])
    # Out-of-the-money quotes with normal prices, where the price's rounding costs at most eps;
    # in the money the time value left after the intrinsic value, and for a subnormal price its
    # few digits, limit both sides alike.
    otm = np.where(theta > 0, F <= K, F >= K) & (price >= 1e-300)
    ours_err = float(np.max(np.abs(ours_vols - sigma)[otm] / sigma[otm]))
    peer_err = float(np.max(np.abs(peer_vols - sigma)[otm] / sigma[otm]))
    accuracy = (f"out of the money, prices >= 1e-300: max rel. error vs the generating sigma: "
                f"ours {ours_err:.1e}, peer {peer_err:.1e}")
    case = f"chain of {n:,} quotes"
    return [
        row("implied_normal_volatility_array", "QuantLib bachelierBlackFormulaImpliedVol (loop)",
            case, ours_array, theirs, 10.0, accuracy, ratio=array_ratio),
        row("implied_normal_volatility", "QuantLib bachelierBlackFormulaImpliedVol (loop)",
            case + ", both from Python loops", ours_scalar, theirs, None, accuracy,
            ratio=scalar_ratio),
    ]
