"""Ctrl-C reaches long calls that compute without the interpreter lock.

A timer thread sends SIGINT to this process while the main thread is inside a call that would
run for seconds; the call must raise KeyboardInterrupt soon after the signal (the bound here is
loose: the point is that it does not wait for the end of the call) and return no result.
"""
import os
import signal
import threading
import time

import numpy as np
import pytest

import _cpp_core as cc

SIGNAL_AFTER = 0.3  # seconds into the call
# Far above the 20 ms polling interval (a loaded machine or a sanitizer build can hold the
# main thread off the processor for a while) and far below the full run time of each call below.
ANSWER_WITHIN = 2.0


def interrupted_after(call):
    # A shell starts background jobs with SIGINT ignored, and Python then leaves it ignored:
    # install Python's own Ctrl-C handler for the duration, as an interactive session has it.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    timer = threading.Timer(SIGNAL_AFTER, os.kill, (os.getpid(), signal.SIGINT))
    start = time.perf_counter()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            call()
    finally:
        timer.cancel()
        signal.signal(signal.SIGINT, previous)
    return time.perf_counter() - start - SIGNAL_AFTER


def long_chain():
    n = 40_000_000  # several seconds of inversions
    price = np.full(n, 0.05)
    return lambda: cc.implied_volatility_array(price, 1.0, 1.1, 1.0, 1.0)


def long_normal_chain():
    # Batched path: quotes are gathered into blocks and the stop request is seen between them.
    n = 100_000_000  # several seconds of inversions, from stride-0 views (no memory)
    price = np.broadcast_to(np.float64(0.004), (n,))
    return lambda: cc.implied_normal_volatility_array(price, 0.01, 0.02, 1.0, 1.0)


def long_panel():
    Y = np.random.default_rng(0).normal(size=(100_000, 400)).cumsum(axis=1)
    return lambda: cc.fast_adf_panel(Y, 24)


def long_adf():
    y = np.random.default_rng(1).normal(size=200_000).cumsum()
    return lambda: cc.fast_adf(y, 300)  # 302 regressors on 2e5 rows: seconds


def long_rolling_window():
    # Eight million rows, windows of five million; the constant regressor (a stride-0 view,
    # no memory) makes every window singular, which costs the same passes over the rows.
    n = 8_000_000
    y = np.random.default_rng(2).normal(size=n)
    x = np.broadcast_to(np.float64(1.5), (n,))
    return lambda: cc.rolling_ols(y, x, x, 5_000_000, 10)


def long_heston_array():
    # A million distinct parameter sets (one quadrature rule each): seconds of work.
    V0 = np.linspace(0.01, 0.5, 1_000_000)
    return lambda: cc.heston_call_price_array(100.0, 100.0, 1.0, 0.02, V0, 1.5, 0.05, 0.5, -0.6)


def long_calibration():
    # 20,000 quotes on 400 maturities: each evaluation of the surface takes a good fraction of a
    # second, and the fit many of them.
    T = np.repeat(np.linspace(0.05, 10.0, 400), 50)
    K = np.tile(np.linspace(50.0, 200.0, 50), 400)
    prices = np.maximum(100.0 - K * np.exp(-0.02 * T), 0.0) + 5.0 * np.sqrt(T)
    return lambda: cc.heston_calibrate(100.0, K, T, 0.02, prices, max_iterations=10_000)


def heston_array_slow_rule():
    # Inside [S/4, 4S], on a rule of 65,536 nodes (a day to expiry, V0 near 1e-4, rho 0.99): the
    # strikes of a chunk used to run through unpolled, 4 to 8 s.
    K = np.linspace(80.0, 120.0, 4096)
    return lambda: cc.heston_call_price_array(100.0, K, 1 / 365, 0.0, 2e-4, 20.0, 2e-4, 1.0, 0.99)


def sabr_many_quotes():
    # Five million quotes: an evaluation of the residuals takes about a second, and they were
    # polled only between evaluations (3.4 s late).
    K = np.linspace(50.0, 150.0, 5_000_000)
    vols = cc.sabr_implied_vol_array(100.0, K, 1.0, 2.0, 0.5, -0.3, 0.4)
    return lambda: cc.sabr_calibrate(100.0, K, 1.0, vols, 0.5, x0=[1.0, 0.0, 1.0])


def heston_one_maturity_many_quotes():
    # Three million quotes on one maturity: polled only between maturities before.
    K = np.linspace(60.0, 160.0, 3_000_000)
    prices = np.maximum(100.0 - K, 0.0) + 5.0
    return lambda: cc.heston_calibrate(100.0, K, np.ones_like(K), 0.0, prices)


def unit_root_scan(test):
    # A stride-0 view of 2^29 values (no memory): the rescaling pass over it, the zero-filled
    # working copy and the passes of the statistic (or of the automatic lag count, dozens of
    # autocovariances) each ran for seconds without a look at Ctrl-C.
    y = np.broadcast_to(np.float64(1.0), (2**29,))
    return lambda: test(y)


@pytest.mark.skipif(threading.current_thread() is not threading.main_thread(),
                    reason="signals are delivered to the main thread")
@pytest.mark.parametrize(
    "make_call",
    [long_chain, long_normal_chain, long_panel, long_adf, long_rolling_window, long_heston_array,
     long_calibration, heston_array_slow_rule, sabr_many_quotes, heston_one_maturity_many_quotes,
     lambda: unit_root_scan(cc.fast_kpss), lambda: unit_root_scan(lambda y: cc.fast_adf(y, 2)),
     lambda: unit_root_scan(lambda y: cc.fast_adf_panel(y[None, :], 2)),
     lambda: unit_root_scan(lambda y: cc.kpss_test(y, "c", "auto"))],
    ids=["array", "normal_array", "panel", "fast_adf", "rolling_ols", "heston_array",
         "calibration", "heston_array_slow_rule", "sabr_many_quotes", "heston_many_quotes",
         "kpss_scan", "adf_scan", "adf_panel_scan", "kpss_auto_lags"],
)
def test_ctrl_c_interrupts_long_call(make_call):
    call = make_call()
    late = interrupted_after(call)
    assert late < ANSWER_WITHIN
