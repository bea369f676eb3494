"""implied_volatility_array against implied_volatility, bit for bit, on a chain that mixes every
branch of the inversion, every regime of the Black function, the sentinels and the special
paths; the same bits on every instruction set this processor has; and the accuracy of both on
random quotes against mpmath at 60 digits."""
import math
import sys

import mpmath as mp
import numpy as np
import pytest

import _cpp_core

DBL_MAX = sys.float_info.max
EPS = sys.float_info.epsilon
NAN = float("nan")


def mixed_chain(n=4000, seed=5):
    """Quotes in all four branches (total volatilities from 1e-3 to 30 around each log-moneyness'
    inflexion point), deep wings (|ln F/K| up to 700), puts and calls in and out of the money,
    and the quotes that never reach the branches: prices below, at, just above the intrinsic
    value, at and above the maximum, within a few ulp of it, tiny and subnormal prices, at the
    money, NaN, T = 0 and T < 0, and F/K beyond the range of doubles."""
    rng = np.random.default_rng(seed)
    F = 10 ** rng.uniform(-3, 3, n)
    x = rng.choice([-1, 1], n) * 10 ** rng.uniform(-6, np.log10(700), n)
    K = F * np.exp(-x)
    s = np.sqrt(2 * np.abs(x)) * 10 ** rng.uniform(-1.5, 1.2, n)
    T = 10 ** rng.uniform(-3, 1.5, n)
    theta = rng.choice([-1.0, 1.0], n)
    price = _cpp_core.black_price_array(F, K, s / np.sqrt(T), T, theta)
    intrinsic = np.maximum(np.where(theta > 0, F - K, K - F), 0.0)
    top = np.where(theta > 0, F, K)
    special = [
        (intrinsic * 0.5, "below intrinsic"), (intrinsic, "at intrinsic"),
        (np.nextafter(intrinsic, np.inf), "an ulp above intrinsic"), (top, "at maximum"),
        (top * 2, "above maximum"), (np.nextafter(np.nextafter(top, 0), 0), "2 ulp below maximum"),
        (np.full(n, 1e-310), "subnormal"), (np.full(n, 1e-200), "tiny"),
    ]
    rows = [np.stack([price, F, K, T, theta])]
    for p, _ in special:
        pick = rng.random(n) < 0.05
        rows.append(np.stack([p[pick], F[pick], K[pick], T[pick], theta[pick]]))
    rows.append(np.array([[0.3, 1.0, 1.0, 1.0, 1.0], [NAN, 1.0, 2.0, 1.0, 1.0],
                          [0.1, NAN, 2.0, 1.0, -1.0], [0.1, 1.0, 2.0, 0.0, 1.0],
                          [0.1, 1.0, 2.0, -1.0, 1.0], [0.1, 1.0, 2.0, 1.0, NAN],
                          [0.1, 1.0, 2.0, -0.0, -1.0], [0.0, 1.0, 2.0, 1.0, 1.0],
                          # F/K beyond the normal range (ln F - ln K instead of ln F/K)
                          [1e-305, 1e-300, 1e10, 1.0, 1.0], [1e-290, 1e-300, 1e10, 1.0, -1.0],
                          [1e299, 1e300, 1e-10, 1.0, 1.0], [1e-12, 1e300, 1e-10, 1.0, -1.0]]).T)
    return tuple(np.concatenate(rows, axis=1))


CHAIN = mixed_chain()


def assert_same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    nan = np.isnan(a)
    assert np.array_equal(nan, np.isnan(b))
    assert np.array_equal(a[~nan].view(np.int64), b[~nan].view(np.int64))


def supported_paths():
    previous = _cpp_core._simd_path()
    paths = []
    for name in ("sse2", "avx2", "avx512"):
        try:
            _cpp_core._simd_path(name)
            paths.append(name)
        except ValueError:
            pass
    _cpp_core._simd_path(previous)
    return paths


@pytest.fixture
def restore_path():
    previous = _cpp_core._simd_path()
    yield
    _cpp_core._simd_path(previous)


def test_the_chain_reaches_every_branch_and_sentinel():
    vols = _cpp_core.implied_volatility_array(*CHAIN)
    for value in (0.0, DBL_MAX, math.inf, -math.inf):
        assert (vols == value).any(), value
    assert ((vols < -1e300) & np.isfinite(vols)).any()  # -DBL_MAX/sqrt(T), below intrinsic
    assert np.isnan(vols).any() and ((vols > 0) & (vols < DBL_MAX)).sum() > 3000


@pytest.mark.parametrize("path", supported_paths())
def test_array_equals_the_scalar_function_on_every_path(path, restore_path):
    _cpp_core._simd_path(path)
    vols = _cpp_core.implied_volatility_array(*CHAIN)
    scalar = [_cpp_core.implied_volatility(*q) for q in zip(*(a.tolist() for a in CHAIN))]
    assert_same_bits(vols, scalar)


def test_every_path_gives_the_same_bits(restore_path):
    results = {}
    for path in supported_paths():
        _cpp_core._simd_path(path)
        results[path] = _cpp_core.implied_volatility_array(*CHAIN)
    first = results.pop("sse2")
    for vols in results.values():
        assert_same_bits(vols, first)


def test_path_names_are_checked(restore_path):
    assert _cpp_core._simd_path() in ("sse2", "avx2", "avx512")
    with pytest.raises(ValueError, match="'sse3'"):
        _cpp_core._simd_path("sse3")
    for name in {"avx2", "avx512"} - set(supported_paths()):
        with pytest.raises(ValueError, match="not supported"):
            _cpp_core._simd_path(name)


mp.mp.dps = 60


def black_mp(F, K, sigma, T, theta):
    F, K, sigma, T = map(mp.mpf, (F, K, sigma, T))
    s = sigma * mp.sqrt(T)
    d1 = mp.log(F / K) / s + s / 2
    w = -1 if theta < 0 else 1
    return w * (F * mp.ncdf(w * d1) - K * mp.ncdf(w * (d1 - s)))


def exact_iv(price, F, K, T, theta, guess):
    """The volatility of the double price, F, K and T exact: the out-of-the-money price left by
    the exact intrinsic value, solved in logarithms."""
    w = 1 if theta >= 0 else -1
    intrinsic = max(w * (mp.mpf(F) - mp.mpf(K)), 0)
    ln_otm = mp.log(mp.mpf(price) - intrinsic)
    otm = -w if intrinsic > 0 else w
    f = lambda v: mp.log(black_mp(F, K, v, T, otm)) - ln_otm  # noqa: E731
    return mp.findroot(f, (mp.mpf(guess), mp.mpf(guess) * (1 + mp.mpf("1e-6"))),
                       tol=mp.mpf(10) ** -70, verify=False)


def attainable(price, F, K, sigma, T):
    F, K, sigma, T = map(mp.mpf, (F, K, sigma, T))
    s = sigma * mp.sqrt(T)
    vega = F * mp.npdf(mp.log(F / K) / s + s / 2) * mp.sqrt(T)
    return EPS * max(1.0, float(mp.mpf(price) / (sigma * vega)))


def test_random_quotes_reach_four_times_the_attainable_accuracy():
    # Quotes as a chain has them (|ln F/K| up to 3, total volatilities from 0.01 to 3, calls and
    # puts in and out of the money), priced exactly and rounded once.
    rng = np.random.default_rng(2027)
    worst, inverted = 0.0, 0
    for _ in range(300):
        F = float(10 ** rng.uniform(-3, 3))
        K = F * math.exp(rng.uniform(-3, 3))
        T = float(10 ** rng.uniform(-2.5, 1))
        s = float(10 ** rng.uniform(-2, math.log10(3)))
        theta = float(rng.choice([-1.0, 1.0]))
        price = float(black_mp(F, K, s / math.sqrt(T), T, theta))
        exact_intrinsic = max((mp.mpf(F) - mp.mpf(K)) * (1 if theta > 0 else -1), 0)
        if not exact_intrinsic < price < (F if theta > 0 else K):
            continue
        v = _cpp_core.implied_volatility(price, F, K, T, theta)
        exact = exact_iv(price, F, K, T, theta, v)
        worst = max(worst, abs(v - float(exact)) / float(exact) / attainable(price, F, K, exact, T))
        inverted += 1
    print(f"[ measured ] Black implied volatility, random chain: worst error {worst:.3g} x "
          f"attainable over {inverted} quotes")
    assert inverted > 200 and worst <= 4.0


# Upper-wing quotes (s above the high branch point s_high, price near its maximum), from near the
# money to the far wing where the Householder step is of fourth order (|ln F/K| > 580), as
# out-of-the-money calls and, by parity, in-the-money puts, F and K scaled together.
UPPER_WING = [(-1e-4, 2.7), (-0.02, 3.5), (-0.3, 4.0), (-1.0, 6.0), (-4.0, 8.0), (-16.0, 12.0),
              (-64.0, 20.0), (-300.0, 40.0), (-600.0, 40.0), (-700.0, 45.0)]


def test_upper_wing_quotes_match_mpmath_and_the_array():
    quotes = []
    for x, s in UPPER_WING:
        for scale, theta in ((1.0, 1.0), (1e-8, 1.0), (1e8, -1.0)):
            F, K = scale, scale * math.exp(-x)
            price = float(black_mp(F, K, s, 1.0, theta))
            exact_intrinsic = max((mp.mpf(F) - mp.mpf(K)) * theta, 0)
            if exact_intrinsic < price < (F if theta > 0 else K):
                quotes.append((price, F, K, 1.0, theta))
    assert len(quotes) >= 24
    vols = _cpp_core.implied_volatility_array(*(np.array(c) for c in zip(*quotes)))
    assert_same_bits(vols, [_cpp_core.implied_volatility(*q) for q in quotes])
    worst = 0.0
    for v, (price, F, K, T, theta) in zip(vols, quotes):
        exact = exact_iv(price, F, K, T, theta, v)
        worst = max(worst, abs(v - float(exact)) / float(exact) / attainable(price, F, K, exact, T))
    assert worst <= 4.0
