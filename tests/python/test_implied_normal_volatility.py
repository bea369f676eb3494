"""implied_normal_volatility and the Bachelier arrays: the exact normal volatility of the double
price (F, K and T taken as exact) from mpmath at 50 digits, on seeded near-the-money, wide,
negative-forward and tiny-price sets; the sentinels; the arrays against the scalar function.

The attainable accuracy is eps max(1, P/(s dP/ds)), s = sigma sqrt(T): the price P is a double,
known to eps relative (ulp(P)/P for a subnormal one), and s moves by P/(s dP/ds) relative per
unit of relative price. For an out-of-the-money quote P/(s dP/ds) = 1 + h Phi(h)/phi(h) <= 1.
"""
import math
import sys

import mpmath as mp
import numpy as np
import pytest

import _cpp_core

DBL_MAX = sys.float_info.max
EPS = sys.float_info.epsilon
inv = _cpp_core.implied_normal_volatility

mp.mp.dps = 50


def bachelier_mp(F, K, sigma, T, theta):
    F, K, sigma, T = map(mp.mpf, (F, K, sigma, T))
    s = sigma * mp.sqrt(T)
    d = (F - K) / s
    w = -1 if theta < 0 else 1
    return w * (F - K) * mp.ncdf(w * d) + s * mp.npdf(d)


def exact_normal_iv(price, F, K, T, theta, guess):
    """The volatility of the out-of-the-money price left by the exact intrinsic value, solved in
    logarithms (relative tolerance also for subnormal prices)."""
    w = 1 if theta >= 0 else -1
    intrinsic = max(w * (mp.mpf(F) - mp.mpf(K)), 0)
    ln_otm = mp.log(mp.mpf(price) - intrinsic)
    otm = -w if intrinsic > 0 else w
    f = lambda v: mp.log(bachelier_mp(F, K, v, T, otm)) - ln_otm  # noqa: E731
    return mp.findroot(f, (mp.mpf(guess), mp.mpf(guess) * (1 + mp.mpf("1e-6"))),
                       tol=mp.mpf(10) ** -60, verify=False)


def attainable(price, F, K, sigma, T):
    s = mp.mpf(sigma) * mp.sqrt(mp.mpf(T))
    vega = mp.npdf((mp.mpf(F) - mp.mpf(K)) / s)  # dP/ds
    precision = max(math.ulp(price) / price, EPS)
    return precision * max(1.0, float(mp.mpf(price) / (s * vega)))


def quote_set(name, n=120, seed=29):
    rng = np.random.default_rng(seed)
    quotes = []
    for _ in range(n):
        T = float(10 ** rng.uniform(np.log10(1 / 365), 1))
        theta = float(rng.choice([-1.0, 1.0]))
        F = float(rng.uniform(-0.01, 0.05))
        if name == "near the money":     # |F - K| from 1e-12 to 1e-3 of s, s from 1e-4 to 1
            s = float(10 ** rng.uniform(-4, 0))
            K = F + s * float(10 ** rng.uniform(-12, -3)) * float(rng.choice([-1, 1]))
        elif name == "wide":             # |F - K| up to 8 s
            s = float(10 ** rng.uniform(-4, -1))
            K = F + s * float(rng.uniform(-8, 8))
        elif name == "negative forwards":
            F = float(rng.uniform(-0.02, 0.0))
            s = float(10 ** rng.uniform(-4, -2))
            K = float(rng.uniform(-0.03, 0.01))
        else:                            # tiny prices: |F - K| / s from 20 to 38
            s = float(10 ** rng.uniform(-4, -1))
            K = F + s * float(rng.uniform(20, 38)) * float(rng.choice([-1, 1]))
            theta = 1.0 if K > F else -1.0  # out of the money
        quotes.append((F, K, T, theta, s / math.sqrt(T)))
    return quotes


@pytest.mark.parametrize("name", ["near the money", "wide", "negative forwards", "tiny prices"])
def test_normal_iv_reaches_the_attainable_accuracy(name):
    worst, inverted = 0.0, 0
    for F, K, T, theta, sigma in quote_set(name):
        price = float(bachelier_mp(F, K, sigma, T, theta))
        intrinsic = max(F - K, 0.0) if theta > 0 else max(K - F, 0.0)
        if not price > intrinsic:
            continue  # the time value did not survive the rounding: a sentinel case
        v = inv(price, F, K, T, theta)
        assert 0.0 < v < DBL_MAX
        exact = exact_normal_iv(price, F, K, T, theta, sigma)
        worst = max(worst, abs(v - float(exact)) / float(exact) / attainable(price, F, K, exact, T))
        inverted += 1
    print(f"[ measured ] normal implied volatility, {name}: worst error {worst:.3g} x attainable "
          f"over {inverted} quotes")
    assert inverted > 60 and worst <= 4.0


NAN = float("nan")


@pytest.mark.parametrize("args, expected", [
    ((0.01, 0.02, 0.01, 1.0, 1.0), 0.0),            # exactly intrinsic
    ((0.005, 0.02, 0.01, 1.0, 1.0), -DBL_MAX),      # below intrinsic
    ((0.005, 0.02, 0.01, 4.0, 1.0), -DBL_MAX / 2),  # divided by sqrt(T) like every sigma
    ((0.0, 0.01, 0.02, 1.0, 1.0), 0.0),             # worthless out of the money
    ((-1e-300, 0.01, 0.02, 1.0, -1.0), -DBL_MAX),
    ((0.004, -0.01, -0.01, 1.0, 1.0), 0.004 * math.sqrt(2 * math.pi)),  # at the money
    ((0.004, 0.0, 5e-324, 1.0, 1.0), 0.004 * math.sqrt(2 * math.pi)),   # F - K subnormal
    ((1e300, 0.0, 1.0, 1.0, 1.0), 1e300 * math.sqrt(2 * math.pi)),      # price / |F - K| overflows
    ((0.004, 0.01, 0.02, 0.0, 1.0), math.inf),      # T = 0
    ((0.004, 0.01, 0.02, -1.0, 1.0), NAN),          # T < 0
    ((NAN, 0.01, 0.02, 1.0, 1.0), NAN),
    ((0.004, NAN, 0.02, 1.0, 1.0), NAN),
])
def test_sentinels(args, expected):
    r = inv(*args)
    assert type(r) is float
    assert (math.isnan(r) and math.isnan(expected)) or r == pytest.approx(expected, rel=4 * EPS)


def test_no_maximum_price():
    # The Bachelier price is unbounded in sigma: a price far above the Black maximum still has
    # a finite normal volatility, and round-trips.
    for price in (0.5, 10.0, 1e6):
        v = inv(price, 0.01, 0.02, 1.0, 1.0)
        assert 0 < v < math.inf
        assert _cpp_core.bachelier_price_array(0.01, 0.02, v, 1.0, 1.0) == pytest.approx(price,
                                                                                         rel=4 * EPS)


def test_array_equals_the_scalar_function_over_a_mixed_chain():
    """The array form groups quotes by branch in blocks; every branch, mixed at random over many
    blocks and read through strided views, must give the scalar function's bits."""
    rng = np.random.default_rng(11)
    n = 6_000
    F = rng.uniform(-0.01, 0.05, n)
    s = 10 ** rng.uniform(-4, -1, n)
    K = F + s * rng.choice([0.0, 1e-10, 0.3, 2.5, 6.0, 30.0, 39.0], n) * rng.choice([-1, 1], n)
    T = 10 ** rng.uniform(-3, 1, n)
    theta = rng.choice([-1.0, 1.0], n)
    price = _cpp_core.bachelier_price_array(F, K, s / np.sqrt(T), T, theta)
    intrinsic = np.where(theta > 0, np.maximum(F - K, 0), np.maximum(K - F, 0))
    odd = rng.integers(0, n, 300)  # sentinels and special values in between
    price[odd[:60]] = intrinsic[odd[:60]]
    price[odd[60:120]] = intrinsic[odd[60:120]] * 0.5 - 1e-3
    price[odd[120:160]] = np.nan
    price[odd[160:200]] = 5e-324
    T[odd[200:240]] = rng.choice([0.0, -1.0, np.inf], 40)
    F[odd[240:]] = rng.choice([np.inf, -np.inf, np.nan], 60)
    strided = [np.repeat(a, 2)[::2] for a in (price, F, K, T, theta)]
    assert not strided[0].flags.c_contiguous
    out = _cpp_core.implied_normal_volatility_array(*strided)
    expected = np.array([inv(*q) for q in zip(price.tolist(), F.tolist(), K.tolist(), T.tolist(),
                                               theta.tolist())])
    nan = np.isnan(expected)  # the sign bit of a NaN depends on the order of evaluation
    np.testing.assert_array_equal(np.isnan(out), nan)
    np.testing.assert_array_equal(out[~nan].view(np.uint64), expected[~nan].view(np.uint64))


def test_arrays_equal_the_scalar_function_and_broadcast():
    rng = np.random.default_rng(3)
    F = rng.uniform(-0.02, 0.05, (40, 1))
    K = rng.uniform(-0.02, 0.05, 7)
    sigma = rng.uniform(1e-3, 2e-2, (40, 1))
    theta = np.where(rng.uniform(size=7) < 0.5, -1.0, 1.0)
    price = _cpp_core.bachelier_price_array(F, K, sigma, 2.0, theta)
    assert price.shape == (40, 7)
    for i in (0, 17, 39):
        for j in range(7):
            assert price[i, j] == pytest.approx(float(bachelier_mp(F[i, 0], K[j], sigma[i, 0], 2.0,
                                                                   theta[j])), rel=8 * EPS)
    out = _cpp_core.implied_normal_volatility_array(price, F, K, 2.0, theta)
    expected = np.array([[inv(price[i, j], F[i, 0], K[j], 2.0, theta[j]) for j in range(7)]
                         for i in range(40)])
    np.testing.assert_array_equal(out.view(np.uint64), expected.view(np.uint64))
    with pytest.raises(ValueError, match="could not be broadcast"):
        _cpp_core.implied_normal_volatility_array(np.ones(3), np.ones(4), 0.0, 1.0, 1.0)
    with pytest.raises(TypeError):
        _cpp_core.bachelier_price_array(None, 0.0, 0.01, 1.0, 1.0)


def rounded_intrinsic_quotes(n=8, seed=43):
    """In-the-money quotes priced at the rounded intrinsic value fl(F - K) (fl(K - F) for a put)
    above the exact one: a positive time value of under an ulp, not the intrinsic value."""
    rng = np.random.default_rng(seed)
    quotes = []
    while len(quotes) < n:
        F, K = (float(v) for v in rng.uniform(-0.02, 0.05, 2))
        theta = 1.0 if F > K else -1.0
        d = (F - K) if theta > 0 else (K - F)
        if mp.mpf(d) > (mp.mpf(F) - mp.mpf(K)) * (1 if theta > 0 else -1):
            quotes.append((d, F, K, float(10 ** rng.uniform(-3, 1)), theta))
    return quotes


@pytest.mark.parametrize("quote", rounded_intrinsic_quotes())
def test_a_price_above_the_exact_intrinsic_value_gets_a_volatility(quote):
    v = inv(*quote)
    assert 0.0 < v < DBL_MAX, (quote, v)
    exact = exact_normal_iv(*quote, v)
    assert abs(v - float(exact)) / float(exact) <= 4 * attainable(quote[0], *quote[1:3], exact,
                                                                  quote[3])
    assert _cpp_core.implied_normal_volatility_array(*quote) == v
