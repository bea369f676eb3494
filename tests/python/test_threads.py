"""Calls from several Python threads at once give, bit for bit, the results (or the errors) of
the same calls made one after another: the module keeps no state between calls, and the
conversions at the boundary are safe when the interpreter switches threads in between.

The threads share their input arrays, start together at a barrier, walk the call list in
different orders, and the interpreter is made to switch threads as often as it can. The array
counterparts, which release the interpreter lock around their loops, run truly in parallel.
"""
import random
import sys
import threading

import numpy as np
import pytest

import _cpp_core as cc

THREADS = 8
ROUNDS = 5

rng = np.random.default_rng(11)
Y = 50.0 + np.cumsum(rng.standard_normal(300))
X1 = rng.standard_normal(300)
X2 = rng.standard_normal(300)
Y_NAN = Y.copy()
Y_NAN[17] = np.nan
STRIDED = np.repeat(Y, 2)[::2]  # a view with a stride of two elements

CALLS = [
    ("implied_volatility", (4.292, 100.0, 110.0, 1.0, 1.0), {}),
    ("implied_volatility", (14.292, 100.0, 110.0, 1.0, -1.0), {}),
    ("implied_volatility", (1e-200, 100.0, 300.0, 0.5, 1.0), {}),
    ("implied_volatility", (5.0, 110.0, 100.0, 0.25, 1.0), {}),
    ("implied_volatility", (99.999, 100.0, 100.0, 2.0, 1.0), {}),
    ("implied_volatility", (float("nan"), 100.0, 100.0, 1.0, 1.0), {}),
    ("heston_call_price", (100.0, 100.0, 1.0, 0.05, 0.04, 2.0, 0.04, 0.3, -0.7), {}),
    ("heston_call_price", (100.0, 120.0, 0.05, 0.05, 0.04, 2.0, 0.04, 0.3, -0.7), {}),
    ("heston_call_price", (100.0, 80.0, 3.0, 0.01, 0.09, 1.0, 0.06, 0.5, 0.2), {}),
    ("sabr_implied_vol_hagan", (), dict(F=0.03, K=0.025, T=2, alpha=0.03, beta=0.5, rho=-0.2,
                                        nu=0.5)),
    ("sabr_implied_vol_hagan", (100.0, 100.0, 1.0, 0.2, 0.5, -0.3, 0.4), {}),
    ("sabr_implied_vol_hagan", (100.0, 0.0, 1.0, 0.2, 0.5, -0.3, 0.4), {}),
    ("rolling_ols", (Y, X1, X2, 30, 10), {}),
    ("rolling_ols", (Y_NAN, X1, X2, 20, 5), {"ridge_lambda": 0.5}),
    ("rolling_ols", (STRIDED, X1, X2, 7, 3), {}),
    ("rolling_ols", (Y, X1[:-1], X2, 30, 10), {}),            # RuntimeError
    ("rolling_ols", (Y.reshape(-1, 2), X1, X2, 30, 10), {}),  # ValueError
    ("fast_adf", (Y, 8), {}),
    ("fast_adf", (Y, 4), {"regression": "ct"}),
    ("fast_adf", (STRIDED, 2), {"regression": "n"}),
    ("fast_adf", (Y[:8], 4), {}),
    ("fast_adf", (Y, 2.0), {}),                               # TypeError
    ("fast_kpss", (Y,), {}),
    ("fast_kpss", (Y,), {"regression": "ct", "nlags": "7"}),
    ("fast_kpss", (Y_NAN,), {"nlags": "legacy"}),
    ("fast_kpss", (np.empty((2, 2)),), {}),                   # ValueError
]


def outcome(fn, args, kwargs):
    try:
        return getattr(cc, fn)(*args, **kwargs)
    except Exception as exc:  # noqa: BLE001 - errors are compared like results
        return (type(exc), str(exc))


def same(a, b):
    """Bit-for-bit equality of floats, arrays and dicts of them (NaN equal to NaN)."""
    if isinstance(a, dict):
        return isinstance(b, dict) and list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    a, b = np.asarray(a), np.asarray(b)
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


def same_outcome(a, b):
    if isinstance(a, tuple) or isinstance(b, tuple):
        return a == b
    return same(a, b)


def run_in_threads(calls, threads=THREADS, rounds=ROUNDS):
    """Every thread makes every call `rounds` times, in its own shuffled order."""
    barrier = threading.Barrier(threads)
    results = [[] for _ in range(threads)]
    errors = []

    def worker(k):
        order = [i for i in range(len(calls)) for _ in range(rounds)]
        random.Random(k).shuffle(order)
        try:
            barrier.wait()
            for i in order:
                results[k].append((i, outcome(*calls[i])))
        except BaseException as exc:  # noqa: BLE001 - reported below
            errors.append(exc)

    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        pool = [threading.Thread(target=worker, args=(k,)) for k in range(threads)]
        for t in pool:
            t.start()
        for t in pool:
            t.join()
    finally:
        sys.setswitchinterval(old)
    assert not errors, errors
    return results


def check_against_serial(calls):
    serial = [outcome(*c) for c in calls]
    inputs = [(a, a.tobytes()) for c in calls for a in list(c[1]) + list(c[2].values())
              if isinstance(a, np.ndarray)]
    for k, per_thread in enumerate(run_in_threads(calls)):
        assert len(per_thread) == len(calls) * ROUNDS
        for i, got in per_thread:
            assert same_outcome(got, serial[i]), (k, calls[i][0], got, serial[i])
    for a, data in inputs:
        assert a.tobytes() == data


def test_all_six_functions_concurrently_match_serial_calls():
    assert {c[0] for c in CALLS} == {"implied_volatility", "heston_call_price",
                                     "sabr_implied_vol_hagan", "rolling_ols", "fast_adf",
                                     "fast_kpss"}
    check_against_serial(CALLS)


def test_conversions_that_call_back_into_python_concurrently():
    # Lists, integer arrays and objects with __float__ / __index__ are converted by calling
    # back into the interpreter, which may switch threads in the middle of a conversion.
    class Num:
        def __init__(self, v):
            self.v = v

        def __float__(self):
            return self.v

        def __index__(self):
            return int(self.v)

    ys = Y[:120].tolist()
    calls = [
        ("sabr_implied_vol_hagan", (Num(100.0), Num(90.0), 1, Num(0.2), 0.5, -0.3, 0.4), {}),
        ("implied_volatility", (Num(4.292), 100, 110, True, Num(1.0)), {}),
        ("rolling_ols", (ys, X1[:120].astype(np.float32), (X2[:120] * 100).astype(np.int64),
                         Num(15), Num(4)), {}),
        ("fast_adf", (ys, Num(3)), {"regression": b"ct"}),
        ("fast_kpss", (tuple(ys),), {"nlags": bytearray(b"5")}),
    ]
    check_against_serial(calls)


ARRAY_FUNCTIONS = ["implied_volatility_array", "black_price_array", "fast_adf_panel",
                   "fast_kpss_panel"]


@pytest.mark.skipif(not all(hasattr(cc, f) for f in ARRAY_FUNCTIONS),
                    reason="array counterparts not built")
def test_array_counterparts_run_in_parallel_and_match_serial_calls():
    # These release the interpreter lock around their loops, so the threads really overlap.
    F = 100.0 * np.exp(rng.uniform(-0.5, 0.5, 2000))
    K = np.full(2000, 100.0)
    sigma = rng.uniform(0.05, 1.0, 2000)
    theta = np.where(rng.uniform(size=2000) < 0.5, 1.0, -1.0)
    prices = cc.black_price_array(F, K, sigma, 1.0, theta)
    panel = np.cumsum(rng.standard_normal((40, 200)), axis=1)
    calls = [
        ("implied_volatility_array", (prices, F, K, 1.0, theta), {}),
        ("black_price_array", (F, K, sigma, 0.5, theta), {}),
        ("fast_adf_panel", (panel, 4), {}),
        ("fast_kpss_panel", (panel.T,), {"axis": 0}),
    ]
    check_against_serial(calls)
