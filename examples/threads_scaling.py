"""The array functions release the interpreter lock, so a plain thread pool uses every core.

Inverts one large option chain and screens one panel of series, first in one call on one
thread, then split into equal slices over a thread pool, and prints the wall time for each
thread count together with the process CPU time per wall second (about the number of threads
that really ran at once). The threaded results are checked to equal the single call bit for bit.

    python examples/threads_scaling.py [--quotes 2000000] [--series 4000 --length 500]
"""
import argparse
import os
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import _cpp_core


def make_chain(n, rng):
    F = rng.uniform(20.0, 200.0, n)
    K = F * np.exp(rng.normal(0.0, 0.3, n))
    T = rng.uniform(1.0 / 52.0, 5.0, n)
    sigma = rng.uniform(0.05, 1.0, n)
    theta = np.where(K > F, 1.0, -1.0)  # out-of-the-money calls and puts
    return _cpp_core.black_price_array(F, K, sigma, T, theta), F, K, T, theta


def in_slices(pool, threads, fn, arrays):
    """fn over `threads` slices of the arrays (split along axis 0), results concatenated."""
    parts = [np.array_split(a, threads) for a in arrays]
    results = list(pool.map(lambda i: fn(*[p[i] for p in parts]), range(threads)))
    if isinstance(results[0], dict):
        return {key: np.concatenate([r[key] for r in results]) for key in results[0]}
    return np.concatenate(results)


def measure(fn, arrays, threads, reference, repeats=3):
    """Best of `repeats` wall times, the CPU/wall ratio of that run, and whether the result
    equals the reference."""
    best = (float("inf"), 0.0)
    with ThreadPoolExecutor(threads) as pool:
        in_slices(pool, threads, fn, arrays)  # warm-up: threads started, pages touched
        for _ in range(repeats):
            wall, cpu = time.perf_counter(), time.process_time()
            result = in_slices(pool, threads, fn, arrays)
            wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
            best = min(best, (wall, cpu / wall))
    wall, busy = best
    same = (all(np.array_equal(result[k], reference[k], equal_nan=True) for k in reference)
            if isinstance(reference, dict) else np.array_equal(result, reference, equal_nan=True))
    return wall, busy, same


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quotes", type=int, default=2_000_000)
    parser.add_argument("--series", type=int, default=4_000)
    parser.add_argument("--length", type=int, default=500)
    parser.add_argument("--threads", type=int, default=2, help="largest thread count tried")
    args = parser.parse_args()

    rng = np.random.default_rng(42)
    chain = make_chain(args.quotes, rng)
    panel = np.cumsum(rng.normal(size=(args.series, args.length)), axis=1)
    jobs = [
        ("implied_volatility_array", _cpp_core.implied_volatility_array, chain),
        ("fast_adf_panel (max_lag 8)", lambda Y: _cpp_core.fast_adf_panel(Y, 8), (panel,)),
        ("fast_kpss_panel", _cpp_core.fast_kpss_panel, (panel,)),
    ]
    print(f"{os.cpu_count()} cores; {args.quotes} quotes; panel {args.series} x {args.length}")
    ok = True
    for name, fn, arrays in jobs:
        reference = fn(*arrays)
        base = None
        for threads in range(1, args.threads + 1):
            wall, busy, same = measure(fn, arrays, threads, reference)
            base = base or wall
            ok &= same
            print(f"  {name:28s} {threads} thread(s): {wall * 1e3:8.1f} ms  "
                  f"speed-up {base / wall:4.2f}x  cpu/wall {busy:4.2f}  "
                  f"{'equal to one call' if same else 'DIFFERENT from one call'}")
    raise SystemExit(0 if ok else 1)


if __name__ == "__main__":
    main()
