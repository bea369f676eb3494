"""cpp_core's option functions: closed-form oracles through the keyword API (an argument passed
to the wrong core slot shows up at once), pandas round trips on a DatetimeIndex, the option-type
flag, and the errors. Functions that other builds of the core add are tested when present."""
import math

import numpy as np
import pandas as pd
import pytest
from scipy.stats import norm

import _cpp_core
import cpp_core


def black_oracle(F, K, sigma, T, call):
    s = sigma * np.sqrt(T)
    d1 = np.log(F / K) / s + s / 2
    c = F * norm.cdf(d1) - K * norm.cdf(d1 - s)
    return np.where(call, c, c - F + K)


def bachelier_oracle(F, K, sigma, T, call):
    s = sigma * np.sqrt(T)
    d = (F - K) / s
    c = (F - K) * norm.cdf(d) + s * norm.pdf(d)
    return np.where(call, c, c - F + K)


@pytest.fixture
def chain():
    """A small option chain on two expiries, as a user holds it: one row per quote."""
    dates = pd.DatetimeIndex(["2025-01-17"] * 4 + ["2025-06-20"] * 4, name="expiry")
    return pd.DataFrame({
        "K": [90.0, 100.0, 110.0, 120.0] * 2,
        "T": [0.05] * 4 + [0.5] * 4,
        "type": ["put", "put", "call", "call"] * 2,
        "sigma": [0.31, 0.27, 0.24, 0.23, 0.29, 0.26, 0.235, 0.225],
    }, index=dates)


def test_black_price_and_vega_match_the_closed_form(chain):
    F = 101.5
    price = cpp_core.black_price(F=F, K=chain["K"], sigma=chain["sigma"], T=chain["T"],
                                 flag=chain["type"])
    ref = black_oracle(F, chain["K"].to_numpy(), chain["sigma"].to_numpy(),
                       chain["T"].to_numpy(), chain["type"].to_numpy() == "call")
    assert isinstance(price, pd.Series) and price.index.equals(chain.index)
    np.testing.assert_allclose(price.to_numpy(), ref, rtol=1e-12)
    vega = cpp_core.black_vega(F, chain["K"], chain["sigma"], chain["T"])
    d1 = (np.log(F / chain["K"]) / (chain["sigma"] * np.sqrt(chain["T"]))
          + chain["sigma"] * np.sqrt(chain["T"]) / 2)
    np.testing.assert_allclose(vega, F * norm.pdf(d1) * np.sqrt(chain["T"]), rtol=1e-12)


def test_implied_volatility_round_trip_keeps_the_datetime_index(chain):
    F = 101.5
    price = cpp_core.black_price(F, chain["K"], chain["sigma"], chain["T"], chain["type"])
    vol = cpp_core.implied_volatility(price, F, chain["K"], chain["T"], flag=chain["type"])
    assert isinstance(vol, pd.Series) and vol.index.equals(chain.index)
    np.testing.assert_allclose(vol, chain["sigma"], rtol=1e-13)
    # A DataFrame in (strikes x expiries) gives a DataFrame out, same labels.
    grid = pd.DataFrame(np.full((3, 2), 0.2), index=pd.Index([95.0, 100.0, 105.0], name="K"),
                        columns=pd.DatetimeIndex(["2025-03-21", "2025-09-19"]))
    K = np.array([[95.0], [100.0], [105.0]])
    T = np.array([0.2, 0.7])
    prices = cpp_core.black_price(100.0, K, grid, T, -1)
    assert isinstance(prices, pd.DataFrame)
    assert prices.index.equals(grid.index) and prices.columns.equals(grid.columns)
    np.testing.assert_allclose(cpp_core.implied_volatility(prices, 100.0, K, T, "put"), grid,
                               rtol=1e-13)


def test_flag_strings_mean_the_same_as_the_numeric_flag():
    K = np.array([80.0, 100.0, 125.0])
    for word, number in (("call", 1.0), ("put", -1.0)):
        by_word = cpp_core.black_price(100.0, K, 0.3, 2.0, word)
        np.testing.assert_array_equal(by_word, cpp_core.black_price(100.0, K, 0.3, 2.0, number))
        np.testing.assert_array_equal(
            by_word, _cpp_core.black_price_array(100.0, K, 0.3, 2.0, number))
    parity = cpp_core.black_price(100.0, K, 0.3, 2.0) - cpp_core.black_price(100.0, K, 0.3, 2.0,
                                                                              "put")
    np.testing.assert_allclose(parity, 100.0 - K, rtol=1e-13)


def test_scalars_give_floats_and_arrays_broadcast():
    # Python and NumPy numbers take the core's scalar functions, anything else its array
    # functions: the same numbers either way.
    cases = [
        (cpp_core.implied_volatility, (5.0, 100, 104.0, 0.75, "put")),
        (cpp_core.implied_volatility, (4.5, 100.0, 96.0, 0.25, 1)),
        (cpp_core.implied_volatility, (np.float64(3.0), np.float32(100.0), np.int64(96),
                                       np.float64(0.25), np.float64(-1.0))),
        (cpp_core.implied_normal_volatility, (5.0, 100.0, 104.0, 0.75, "put")),
        (cpp_core.sabr_implied_vol, (0.03, 0.025, 1.5, 0.04, 0.6, -0.2, 0.5)),
        (cpp_core.heston_call_price, (100.0, 90.0, 0.5, 0.01, 0.05, 2.0, 0.04, 0.3, -0.5)),
    ]
    for fn, args in cases:
        v = fn(*args)
        assert isinstance(v, float)
        as_arrays = [np.array([a]) if not isinstance(a, str) else a for a in args]
        assert fn(*as_arrays) == np.array([v])
    out = cpp_core.implied_volatility(5.0, 100.0, [[90.0], [100.0]], [0.5, 1.0, 2.0], "put")
    assert isinstance(out, np.ndarray) and out.shape == (2, 3)
    # errors="sentinel" gives the core's sentinels unchanged.
    assert cpp_core.implied_volatility(120.0, 100.0, 100.0, 1.0, errors="sentinel") == \
        cpp_core.VOLATILITY_VALUE_TOO_HIGH
    assert cpp_core.implied_volatility(1.0, 100.0, 90.0, 4.0, errors="sentinel") == \
        -cpp_core.VOLATILITY_VALUE_TOO_HIGH / 2.0
    assert math.isnan(cpp_core.implied_volatility(math.nan, 100.0, 100.0, 1.0))


def test_sabr_and_heston_take_their_arguments_by_name():
    # Distinct values in every slot: a swapped argument changes the result.
    kw = dict(F=0.031, K=0.027, T=2.5, alpha=0.037, beta=0.55, rho=-0.28, nu=0.61)
    assert cpp_core.sabr_implied_vol(**kw) == _cpp_core.sabr_implied_vol_hagan(*kw.values())
    strikes = pd.Series([0.02, 0.03, 0.04], index=pd.Index(["a", "b", "c"]))
    smile = cpp_core.sabr_implied_vol(**{**kw, "K": strikes})
    assert smile.index.equals(strikes.index)
    assert smile["b"] == _cpp_core.sabr_implied_vol_hagan(0.031, 0.03, 2.5, 0.037, 0.55, -0.28,
                                                          0.61)
    hk = dict(S=100.0, K=95.0, T=1.3, r=0.02, V0=0.05, kappa=1.7, theta=0.045, sigma=0.4,
              rho=-0.65)
    assert cpp_core.heston_call_price(**hk) == pytest.approx(
        _cpp_core.heston_call_price(*hk.values()), rel=1e-13)


@pytest.mark.parametrize("call, error, match", [
    (lambda: cpp_core.black_price(100.0, 100.0, 0.2, 1.0, "calls"), ValueError, "call"),
    (lambda: cpp_core.black_price(100.0, 100.0, 0.2, 1.0, ["call", "x"]), ValueError, "'x'"),
    (lambda: cpp_core.black_price(100.0, 100.0, 0.2, 1.0, True), TypeError, "bool"),
    (lambda: cpp_core.implied_volatility(5.0, 100.0, 100.0, 1.0, None), TypeError, "flag"),
    (lambda: cpp_core.black_price(100.0, None, 0.2, 1.0), TypeError, "K"),
    (lambda: cpp_core.black_price(100.0, "100", 0.2, 1.0), TypeError, "K"),
    (lambda: cpp_core.implied_volatility(5.0, 100.0, [90.0, 100.0], [1.0, 2.0, 3.0]),
     ValueError, "broadcast|shape"),
    (lambda: cpp_core.black_vega(pd.Series([100.0, 101.0], index=[0, 1]), 100.0, 0.2,
                                 pd.Series([1.0, 2.0], index=[1, 2])), ValueError, "index"),
    (lambda: cpp_core.black_vega(pd.Series([100.0, 101.0]), 100.0,
                                 pd.DataFrame({"a": [0.2, 0.3]}), 1.0), ValueError, "Series"),
])
def test_bad_arguments_raise(call, error, match):
    with pytest.raises(error, match=match):
        call()


def test_bachelier_price_and_implied_normal_volatility_round_trip():
    idx = pd.date_range("2025-01-01", periods=5, freq="D")
    K = pd.Series([0.01, 0.02, 0.03, 0.04, 0.05], index=idx)
    flag = pd.Series(["put", "put", "call", "call", "call"], index=idx)
    price = cpp_core.bachelier_price(0.03, K, 0.008, 1.5, flag)
    assert price.index.equals(idx)
    np.testing.assert_allclose(price, bachelier_oracle(0.03, K.to_numpy(), 0.008, 1.5,
                                                       flag.to_numpy() == "call"), rtol=1e-12)
    vol = cpp_core.implied_normal_volatility(price, 0.03, K, 1.5, flag)
    assert vol.index.equals(idx)
    np.testing.assert_allclose(vol, 0.008, rtol=1e-12)


def test_heston_calibrate_recovers_the_parameters_that_made_the_prices():
    truth = dict(V0=0.04, kappa=1.5, theta=0.05, sigma=0.5, rho=-0.6)
    K = np.tile([80.0, 90.0, 100.0, 110.0, 120.0], 3)
    T = np.repeat([0.25, 1.0, 2.0], 5)
    prices = cpp_core.heston_call_price(100.0, K, T, 0.01, **truth)
    fit = cpp_core.heston_calibrate(100.0, pd.Series(K), T, 0.01, prices,
                                    x0=dict(V0=0.05, kappa=1.0, theta=0.04, sigma=0.4, rho=-0.4))
    assert isinstance(fit.iterations, int) and fit.rmse < 1e-4
    for name, value in truth.items():
        assert fit.params[name] == pytest.approx(value, rel=1e-2)


def test_sabr_calibrate_recovers_the_parameters_that_made_the_smile():
    K = np.linspace(0.02, 0.045, 9)
    vols = cpp_core.sabr_implied_vol(0.03, K, 2.0, alpha=0.035, beta=0.5, rho=-0.3, nu=0.5)
    fit = cpp_core.sabr_calibrate(0.03, K, 2.0, vols, beta=0.5)
    assert fit.beta == 0.5 and fit.rmse < 1e-6
    assert (fit.alpha, fit.rho, fit.nu) == pytest.approx((0.035, -0.3, 0.5), rel=1e-3)


def test_nullable_pandas_columns_give_nan_where_values_are_missing():
    idx = pd.date_range("2025-01-01", periods=3)
    price = pd.Series([5.0, None, 7.0], dtype="Float64", index=idx)
    K = pd.Series([100, 100, 95], dtype="Int64", index=idx)
    vol = cpp_core.implied_volatility(price, 100.0, K, 1.0)
    assert vol.index.equals(idx) and vol.dtype == np.float64
    assert np.isnan(vol.iloc[1])
    assert vol.iloc[2] == cpp_core.implied_volatility(7.0, 100.0, 95.0, 1.0)
