"""implied_volatility_array against the Newton solvers a user would write for a whole chain.

The chain is bench/run.py's (calls and puts on twelve strikes of a smile per expiry, a week to
five years, half of them in the money). The peers, both started at the inflexion point
sqrt(2 |ln F/K| / T) of the price in sigma (Manaster and Koehler) and stopped once a step is
below 1e-12 relative (at most 100 steps), on the out-of-the-money price (an in-the-money one less
its intrinsic value: Newton on an in-the-money price loses the digits of the time value):
- a numba-compiled Newton over the chain (numba.vectorize, the price by math.erfc);
- a NumPy active-set Newton: the whole chain steps together, converged quotes drop out.
Timed in alternate rounds on the same quotes; a ratio is the median of the rounds' ratios. The
cost of an inversion is also given in Black price evaluations (black_price_array on the same
chain, the same run). Accuracy: the largest relative error against the volatility each quote
was priced with (ours; each peer).
"""
from __future__ import annotations

import math
import os

NEWTON_TOLERANCE = 1e-12
NEWTON_MAX_STEPS = 100


def _numba_newton():
    import numba

    @numba.vectorize(["float64(float64, float64, float64, float64, float64)"], nopython=True)
    def newton(price, F, K, T, theta):
        call = theta >= 0
        intrinsic = max(F - K, 0.0) if call else max(K - F, 0.0)
        otm_call = (F < K) if call else (F <= K)  # the out-of-the-money side after parity
        p = price - intrinsic
        if not p > 0:
            return math.nan
        x = math.log(F / K)
        root_T = math.sqrt(T)
        sigma = math.sqrt(2.0 * abs(x) / T) if x != 0 else 0.2
        sigma = max(sigma, 1e-3)
        for _ in range(NEWTON_MAX_STEPS):
            s = sigma * root_T
            d1 = x / s + 0.5 * s
            d2 = d1 - s
            if otm_call:
                value = 0.5 * (F * math.erfc(-d1 * 0.7071067811865476)
                               - K * math.erfc(-d2 * 0.7071067811865476))
            else:
                value = 0.5 * (K * math.erfc(d2 * 0.7071067811865476)
                               - F * math.erfc(d1 * 0.7071067811865476))
            vega = F * math.exp(-0.5 * d1 * d1) * 0.3989422804014327 * root_T
            step = (value - p) / vega
            sigma -= step
            if abs(step) < NEWTON_TOLERANCE * sigma:
                break
        return sigma
    return newton


def _numpy_newton(price, F, K, T, theta):
    import numpy as np
    from scipy.special import ndtr
    call = theta >= 0
    intrinsic = np.where(call, np.maximum(F - K, 0.0), np.maximum(K - F, 0.0))
    otm_call = np.where(call, F < K, F <= K)
    p = price - intrinsic
    x = np.log(F / K)
    root_T = np.sqrt(T)
    sigma = np.maximum(np.where(x != 0, np.sqrt(2.0 * np.abs(x) / T), 0.2), 1e-3)
    active = np.flatnonzero(p > 0)
    sigma[p <= 0] = np.nan
    for _ in range(NEWTON_MAX_STEPS):
        if active.size == 0:
            break
        sg, rt, xa, Fa, Ka = sigma[active], root_T[active], x[active], F[active], K[active]
        s = sg * rt
        d1 = xa / s + 0.5 * s
        d2 = d1 - s
        value = np.where(otm_call[active], Fa * ndtr(d1) - Ka * ndtr(d2),
                         Ka * ndtr(-d2) - Fa * ndtr(-d1))
        vega = Fa * np.exp(-0.5 * d1 * d1) * 0.3989422804014327 * rt
        step = (value - p[active]) / vega
        sg = sg - step
        sigma[active] = sg
        active = active[~(np.abs(step) < NEWTON_TOLERANCE * sg)]
    return sigma


def bench_newton_peers(cc, quick):
    import statistics

    import numpy as np
    from run import median_seconds, option_chain, row

    rows_ = option_chain(2_000 if quick else 100_000)
    price, F, K, T, theta, sigma = (np.array(c) for c in zip(*rows_))
    n = price.size
    numba_newton = _numba_newton()
    calls = {
        "ours": lambda: cc.implied_volatility_array(price, F, K, T, theta),
        "numba": lambda: numba_newton(price, F, K, T, theta),
        "numpy": lambda: _numpy_newton(price, F, K, T, theta),
        "black": lambda: cc.black_price_array(F, K, sigma, T, theta),
    }
    samples = {name: [] for name in calls}
    for f in calls.values():
        f()  # warm-up (and numba's compilation)
    for _ in range(3 if quick else 9):
        for name, f in calls.items():
            samples[name].append(median_seconds(f, 1, warm_up=False))
    per_quote = {name: statistics.median(t) / n for name, t in samples.items()}

    def ratio(name):
        return statistics.median(p / o for p, o in zip(samples[name], samples["ours"]))

    def error(vols):
        bad = ~np.isfinite(vols) | (vols <= 0)
        worst = float(np.max(np.abs(vols[~bad] - sigma[~bad]) / sigma[~bad]))
        return f"{worst:.1e}" + (f" ({int(bad.sum())} failed)" if bad.any() else "")

    ours_err = error(cc.implied_volatility_array(price, F, K, T, theta))
    black_evaluations = statistics.median(
        o / b for o, b in zip(samples["ours"], samples["black"]))
    case = f"chain of {n:,} quotes ({black_evaluations:.2f} Black prices per inversion)"
    return [
        threads_row(cc, quick),
        row("implied_volatility_array", "numba vectorised Newton (tol 1e-12)", case,
            per_quote["ours"], per_quote["numba"], 3.0,
            f"ours {ours_err}; peer {error(numba_newton(price, F, K, T, theta))}",
            ratio=ratio("numba")),
        row("implied_volatility_array", "NumPy active-set Newton (tol 1e-12)", case,
            per_quote["ours"], per_quote["numpy"], None,
            f"ours {ours_err}; peer {error(_numpy_newton(price, F, K, T, theta))}",
            ratio=ratio("numpy")),
    ]


def threads_row(cc, quick):
    """implied_volatility_array releases the interpreter lock for its loop: two Python threads
    each inverting half of a chain against one thread inverting all of it (the peer), timed in
    alternate rounds. On a machine with two free cores the ratio approaches 2."""
    import statistics
    import threading

    import numpy as np
    from run import median_seconds, option_chain, row

    n = 20_000 if quick else 1_000_000
    price, F, K, T, theta, _ = (np.array(c) for c in zip(*option_chain(n)))
    half = n // 2
    halves = [tuple(a[:half] for a in (price, F, K, T, theta)),
              tuple(a[half:] for a in (price, F, K, T, theta))]
    out = [None, None]

    def invert(i):
        out[i] = cc.implied_volatility_array(*halves[i])

    def two_threads():
        workers = [threading.Thread(target=invert, args=(i,)) for i in (0, 1)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()

    one = lambda: cc.implied_volatility_array(price, F, K, T, theta)  # noqa: E731
    one()
    two_threads()
    assert np.array_equal(np.concatenate(out).view(np.int64), one().view(np.int64))
    ones, twos = [], []
    for _ in range(3 if quick else 7):
        ones.append(median_seconds(one, 1, warm_up=False))
        twos.append(median_seconds(two_threads, 1, warm_up=False))
    ratio = statistics.median(o / t for o, t in zip(ones, twos))
    return row("implied_volatility_array", "the same call on one thread (whole chain)",
               f"two Python threads, each half of a chain of {n:,} quotes ({os.cpu_count()} cores)",
               statistics.median(twos) / n, statistics.median(ones) / n, None,
               "the same bits as one call", ratio=ratio)


if __name__ == "__main__":
    import sys
    from pathlib import Path

    import _cpp_core

    sys.path.insert(0, str(Path(__file__).resolve().parent))
    from run import COLUMNS, markdown
    print(markdown(bench_newton_peers(_cpp_core, "--quick" in sys.argv), COLUMNS))
