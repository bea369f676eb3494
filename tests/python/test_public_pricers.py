"""The public pricers in a trader's terms: option-type words, discounted premiums, and prices
that have no volatility."""
import math
import warnings

import numpy as np
import pandas as pd
import pytest

import cpp_core


@pytest.mark.parametrize("put", ["put", "p", "P", "PUT", "Put", -1, -1.0, np.array(["P"])])
def test_every_put_flag_means_a_put(put):
    price = np.ravel(cpp_core.black_price(100.0, 110.0, 0.25, 1.0, put))
    assert price.tolist() == [cpp_core.black_price(100.0, 110.0, 0.25, 1.0, -1.0)]
    assert price[0] > 10.0  # in the money: a put, not the call


@pytest.mark.parametrize("call", ["call", "c", "C", "Call", 1, 1.0])
def test_every_call_flag_means_a_call(call):
    assert cpp_core.implied_volatility(5.0, 100.0, 105.0, 0.5, call) == \
        cpp_core.implied_volatility(5.0, 100.0, 105.0, 0.5, 1.0)


@pytest.mark.parametrize("model", ["black", "bachelier"])
def test_discounted_premiums_with_a_discount_factor_or_a_rate(model):
    price = getattr(cpp_core, f"{model}_price")
    implied = cpp_core.implied_volatility if model == "black" else \
        cpp_core.implied_normal_volatility
    sigma = 0.3 if model == "black" else 25.0
    K = pd.Series([80.0, 100.0, 125.0], index=["lo", "atm", "hi"])
    T, r = 2.0, 0.04
    D = math.exp(-r * T)
    premium = price(100.0, K, sigma, T, "p", r=r)
    pd.testing.assert_series_equal(premium, price(100.0, K, sigma, T, "p") * D)
    pd.testing.assert_series_equal(premium, price(100.0, K, sigma, T, "p", discount=D))
    vols = implied(premium, 100.0, K, T, "p", r=r)
    assert isinstance(vols, pd.Series) and list(vols.index) == ["lo", "atm", "hi"]
    np.testing.assert_allclose(vols, sigma, rtol=1e-13)
    assert implied(float(premium["atm"]), 100.0, 100.0, T, "p", discount=D) == \
        pytest.approx(sigma, rel=1e-13)
    with pytest.raises(ValueError, match="not both"):
        implied(premium, 100.0, K, T, "p", r=r, discount=D)


def test_prices_without_a_volatility_become_nan_with_one_warning():
    # A put premium of 2 entered as a call struck 10 below the forward: below the intrinsic
    # value (the core's sentinel -DBL_MAX/sqrt(T) is -inf for T < 1), and a call premium above
    # the forward.
    prices = pd.Series([2.0, 12.0, 101.0, 13.0], index=list("abcd"))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        vols = cpp_core.implied_volatility(prices, 100.0, 90.0, 0.5, "call")
    assert len(caught) == 1 and issubclass(caught[0].category, RuntimeWarning)
    message = str(caught[0].message)
    assert "1 quote lies below the intrinsic value (first at index (0,))" in message
    assert "1 quote lies at or above the maximum price" in message and "(2,)" in message
    assert vols.isna().tolist() == [True, False, True, False]
    assert caught[0].filename == __file__  # the warning points at the caller's line

    raw = cpp_core.implied_volatility(prices, 100.0, 90.0, 0.5, "call", errors="sentinel")
    assert raw["a"] == -math.inf and raw["c"] == cpp_core.VOLATILITY_VALUE_TOO_HIGH
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        coerced = cpp_core.implied_volatility(prices, 100.0, 90.0, 0.5, "c", errors="coerce")
        assert math.isnan(cpp_core.implied_volatility(2.0, 100.0, 90.0, 0.5, errors="coerce"))
    pd.testing.assert_series_equal(coerced, vols)
    with pytest.raises(ValueError, match=r"index \(0,\) lies below its intrinsic value"):
        cpp_core.implied_volatility(prices, 100.0, 90.0, 0.5, "call", errors="raise")
    with pytest.raises(ValueError, match="largest price"):
        cpp_core.implied_volatility(101.0, 100.0, 90.0, 0.5, "call", errors="raise")
    with pytest.raises(ValueError, match="errors must be one of"):
        cpp_core.implied_volatility(prices, 100.0, 90.0, 0.5, errors="ignore")
    # The intrinsic value itself has volatility 0, a value and no sentinel.
    assert cpp_core.implied_volatility(10.0, 100.0, 90.0, 0.5, errors="raise") == 0.0


def test_normal_volatility_below_intrinsic_is_nan_too():
    with pytest.warns(RuntimeWarning, match="below the intrinsic value"):
        vol = cpp_core.implied_normal_volatility([0.001, 0.02], 0.01, -0.005, 1.0, "c")
    assert math.isnan(vol[0]) and vol[1] > 0
