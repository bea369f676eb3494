"""Timers, the one-BLAS-thread set-up and the Markdown table shared by the benchmarks in bench/.

Import this module before NumPy: ``one_blas_thread`` only takes effect if it runs before the
BLAS library is first loaded.
"""
from __future__ import annotations

import os
import statistics
import time

BLAS_THREAD_VARIABLES = ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS")


def one_blas_thread(*extra_variables):
    """Give the peers' linear algebra (and any thread pools named in ``extra_variables``) one
    thread: _cpp_core computes on the calling thread only, and multithreaded BLAS on small
    problems mostly adds noise, on a loaded machine a lot of it. Values already in the
    environment win."""
    for variable in BLAS_THREAD_VARIABLES + extra_variables:
        os.environ.setdefault(variable, "1")


def median_seconds(fn, repeats, warm_up=True):
    """Median wall time of fn() over `repeats` runs (after one untimed warm-up run)."""
    if warm_up:
        fn()
    times = []
    for _ in range(max(1, repeats)):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def best_time(fn, repeats=5):
    """Least wall time of fn() over `repeats` runs (the least disturbed run)."""
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def markdown_table(rows, columns):
    """A Markdown table of `rows` (dicts keyed by the column names) in the order of `columns`."""
    lines = ["| " + " | ".join(columns) + " |", "|" + "---|" * len(columns)]
    lines += ["| " + " | ".join(str(r[c]) for c in columns) + " |" for r in rows]
    return "\n".join(lines)


def fmt_time(seconds):
    if seconds < 1e-6:
        return f"{seconds * 1e9:.0f} ns"
    if seconds < 1e-3:
        return f"{seconds * 1e6:.2f} µs" if seconds < 1e-5 else f"{seconds * 1e6:.1f} µs"
    if seconds < 1:
        return f"{seconds * 1e3:.2f} ms" if seconds < 1e-2 else f"{seconds * 1e3:.1f} ms"
    return f"{seconds:.2f} s"


def fmt_ratio(r):
    return f"{r:.0f}x" if r >= 100 else (f"{r:.1f}x" if r >= 10 else f"{r:.2f}x")


def row(function, peer, case, ours, theirs, target=None, accuracy="", ratio=None):
    """A table row; `ratio` is the measured peer/ours ratio where it was taken round by round
    (the median of the rounds' ratios), theirs/ours otherwise."""
    if ratio is None:
        ratio = theirs / ours
    met = ""
    if target is not None:
        met = "met" if ratio >= target else f"missed ({target / ratio:.2f}x short)"
    return {"function": function, "peer": peer, "case": case, "ours": fmt_time(ours),
            "peer time": fmt_time(theirs), "peer / ours": fmt_ratio(ratio),
            "target": "" if target is None else f">= {target:g}x", "met": met,
            "accuracy": accuracy}
