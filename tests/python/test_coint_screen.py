"""cpp_core.coint_screen: every row equals cpp_core.coint on that pair (including the pairs whose
residual is tiny against their levels, where the cross products cancel), missing data, given
pairs, and the screen's false-positive rate on a seeded universe against statsmodels."""
import os
import signal
import threading
import time

import numpy as np
import pandas as pd
import pytest
from statsmodels.tsa.stattools import coint as sm_coint

import cpp_core


def _universe(n=400, seed=0):
    # Three factors; two tight pairs on the first two (spread noise 0.02 of daily moves of 1
    # about levels near 100: R^2 within 1e-5 of 1, the worst conditioned pairs the test still
    # runs on), combinations of two factors with wide spreads, and independent random walks.
    rng = np.random.default_rng(seed)
    f = 100.0 + rng.normal(size=(n, 3)).cumsum(axis=0)
    load = rng.uniform(0.2, 2.0, size=(3, 4))
    tight = f[:, [0, 0, 1, 1]] * load[0] + 0.02 * rng.normal(size=(n, 4))
    loose = f[:, :2] @ load[:2, :3] + 2.0 * rng.normal(size=(n, 3))
    walks = 80.0 + rng.normal(size=(n, 4)).cumsum(axis=0)
    cols = np.column_stack([tight, loose, walks, f[:, 0]])
    return pd.DataFrame(cols, columns=[f"s{i}" for i in range(cols.shape[1])],
                        index=pd.bdate_range("2020-01-01", periods=n))


@pytest.fixture(scope="module")
def universe():
    return _universe()


def _assert_rows_match(frame, prices, regressors, trend, max_lag):
    for row in frame.itertuples():
        X = prices[[row.x]] if regressors is None else pd.concat([prices[[row.x]], regressors], axis=1)
        ref = cpp_core.coint(prices[row.y], X, trend=trend, max_lag=max_lag)
        assert row.stat == pytest.approx(ref.stat, rel=1e-8), (row.y, row.x)
        assert row.lag == ref.used_lag and row.nobs == ref.nobs
        assert row.pvalue == pytest.approx(ref.pvalue, rel=1e-6, abs=1e-12)
        assert row.beta == pytest.approx(ref.coefficients[row.x], rel=1e-9)
        assert row.half_life == pytest.approx(ref.half_life, rel=1e-6, nan_ok=True)
        if regressors is not None:
            name = regressors.columns[0]
            assert getattr(row, name) == pytest.approx(ref.coefficients[name], rel=1e-8, abs=1e-10)


# Without a constant, the tight pairs' uncentred R^2 reaches 1 - 1e-7: not tested (-inf), as in
# statsmodels, and coint warns.
@pytest.mark.filterwarnings("ignore::cpp_core.CollinearityWarning")
@pytest.mark.parametrize("trend,with_index", [("c", False), ("ct", False), ("n", False), ("c", True)])
def test_every_row_equals_coint(universe, trend, with_index):
    prices = universe.drop(columns="s11")
    index = universe[["s11"]].rename(columns={"s11": "index"}) if with_index else None
    # Blocks of 4 series: diagonal and off-diagonal tiles, and a ragged last block.
    frame = cpp_core.coint_screen(prices, regressors=index, trend=trend, max_lag=6, block_size=4)
    M = prices.shape[1]
    assert len(frame) == M * (M - 1)
    assert list(frame[["y", "x"]].itertuples(index=False, name=None))[:3] == [("s0", "s1"), ("s0", "s2"),
                                                                             ("s0", "s3")]
    _assert_rows_match(frame, prices, index, trend, 6)
    tight = frame[frame.y.isin(["s0", "s1"]) & frame.x.isin(["s0", "s1"])
                  | frame.y.isin(["s2", "s3"]) & frame.x.isin(["s2", "s3"])]
    assert len(tight) == 4 and (tight.pvalue < 1e-3).all()


def test_given_pairs_and_default_lag(universe):
    pairs = [("s3", "s0"), ("s8", "s9"), ("s0", "s3")]
    frame = cpp_core.coint_screen(universe, pairs=pairs, autolag="bic")
    assert list(zip(frame.y, frame.x)) == pairs
    for row in frame.itertuples():
        ref = cpp_core.coint(universe[row.y], universe[row.x], autolag="bic")
        assert row.stat == pytest.approx(ref.stat, rel=1e-8) and row.lag == ref.used_lag


def test_missing_values_and_scale():
    prices = _universe(n=200, seed=3).iloc[:, :6].copy()
    clean = cpp_core.coint_screen(prices, max_lag=4)
    scaled = cpp_core.coint_screen(prices * 1e-8, max_lag=4, block_size=2)
    np.testing.assert_allclose(scaled.stat, clean.stat, rtol=1e-9)
    assert (scaled.lag == clean.lag).all()
    prices.iloc[5, 2] = np.nan  # s2 is not tested; every other pair is untouched
    frame = cpp_core.coint_screen(prices, max_lag=4)
    hit = (frame.y == "s2") | (frame.x == "s2")
    assert frame[hit].stat.isna().all() and (frame[hit].lag == -1).all()
    pd.testing.assert_frame_equal(frame[~hit], clean[~hit])


@pytest.mark.parametrize("kwargs,message", [
    (dict(prices=np.ones(10)), "two-dimensional"),
    (dict(pairs=[("s0", "nope")]), "not a column"),
    (dict(pairs=[("s0", "s0")]), "with itself"),
    (dict(pairs=[("s0",)]), r"\(y, x\)"),
    (dict(block_size=0), "block_size"),
    (dict(regressors=np.ones(200)), "collinear"),
    (dict(trend="ctt"), "trend"),
])
def test_bad_arguments(kwargs, message):
    args = dict(prices=_universe(n=200).iloc[:, :3]) | kwargs
    with pytest.raises((ValueError, TypeError), match=message):
        cpp_core.coint_screen(**args)


def test_false_positive_rate_matches_statsmodels():
    # 800 independent pairs, the first quarter cointegrated (AR(1) spread, phi 0.7), the rest
    # two independent random walks. Under the null the rejection rate at 5 % is 5 % up to
    # sampling error (sd 0.9 % over 600 pairs), and each p-value is statsmodels' (checked on
    # every fourth pair, to keep the test fast).
    rng = np.random.default_rng(2024)
    n, pairs, tied = 200, 800, 200
    x = 20.0 + rng.normal(size=(n, pairs)).cumsum(axis=0)
    spread = np.zeros((n, pairs))
    for t in range(1, n):
        spread[t] = 0.7 * spread[t - 1] + rng.normal(size=pairs)
    walk = 20.0 + rng.normal(size=(n, pairs)).cumsum(axis=0)
    y = np.where(np.arange(pairs) < tied, 1.0 + 0.8 * x + spread, walk)
    frame = cpp_core.coint_screen(np.column_stack([y, x]), pairs=[(i, pairs + i) for i in range(pairs)],
                                  max_lag=2)
    pvalue = frame.pvalue.to_numpy()
    null = pvalue[tied:]
    assert abs(np.mean(null < 0.05) - 0.05) < 3 * np.sqrt(0.05 * 0.95 / len(null))
    assert np.mean(pvalue[:tied] < 0.05) > 0.9
    # The same statistics read with the Dickey-Fuller table (ADF on the fitted spread) reject
    # the null far too often.
    assert np.mean(cpp_core.adf_pvalue(frame.stat.to_numpy()[tied:], "c") < 0.05) > 0.10
    sample = np.arange(0, pairs, 4)
    ref = np.array([sm_coint(y[:, i], x[:, i], maxlag=2)[1] for i in sample])
    np.testing.assert_allclose(pvalue[sample], ref, rtol=1e-6, atol=1e-12)


def test_ctrl_c_stops_a_long_screen():
    # A timer sends SIGINT 0.3 s into a screen of several seconds: KeyboardInterrupt comes soon
    # after (the bound is loose for a loaded machine), not at the end of the screen.
    prices = 100.0 + np.random.default_rng(8).normal(size=(1000, 300)).cumsum(axis=0)
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    start = time.perf_counter()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            cpp_core.coint_screen(prices, max_lag=10)
    finally:
        timer.cancel()
        signal.signal(signal.SIGINT, previous)
    assert time.perf_counter() - start - 0.3 < 2.0
