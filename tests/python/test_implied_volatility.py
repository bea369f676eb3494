"""implied_volatility(price, F, K, T, theta): round trips of mpmath Black prices for a realistic
option chain, the sentinels and their scaling by sqrt(T), and the calling convention."""
import math
import sys

import mpmath as mp
import numpy as np
import pytest

import _cpp_core

DBL_MAX = sys.float_info.max
EPS = sys.float_info.epsilon
iv = _cpp_core.implied_volatility

mp.mp.dps = 50


def black_mp(F, K, sigma, T, theta):
    """Undiscounted Black price at 50 digits."""
    F, K, sigma, T = map(mp.mpf, (F, K, sigma, T))
    s = sigma * mp.sqrt(T)
    d1 = mp.log(F / K) / s + s / 2
    w = -1 if theta < 0 else 1
    return w * (F * mp.ncdf(w * d1) - K * mp.ncdf(w * (d1 - s)))


def condition(F, K, sigma, T, theta):
    """Relative change of sigma per relative change of the price, of F and of K, each of size 1:
    (P + |dP/d ln F| + |dP/d ln K|) / (sigma dP/d sigma). A price, F and K known to eps give sigma
    to eps times this, at best."""
    P = black_mp(F, K, sigma, T, theta)
    F, K, sigma, T = map(mp.mpf, (F, K, sigma, T))
    s = sigma * mp.sqrt(T)
    d1 = mp.log(F / K) / s + s / 2
    w = -1 if theta < 0 else 1
    dF = F * mp.ncdf(w * d1)        # |dP/d ln F|
    dK = K * mp.ncdf(w * (d1 - s))  # |dP/d ln K|
    vega = F * mp.npdf(d1) * mp.sqrt(T)
    return float((P + dF + dK) / (sigma * vega))


def smile(F, K, T):
    """A skewed smile: about 20% at the money, higher on the downside, rising slowly with T."""
    m = math.log(K / F)
    return 0.2 + 0.01 * T - 0.06 * m + 0.1 * m * m


def chain():
    quotes = []
    for F, strikes in ((100.0, (40, 60, 80, 90, 95, 100, 105, 110, 125, 150, 200)),
                       (0.035, (0.01, 0.02, 0.03, 0.035, 0.04, 0.05, 0.07))):
        for T in (1 / 52, 0.25, 1.0, 5.0):
            for K in strikes:
                for theta in (1.0, -1.0):
                    quotes.append((F, float(K), T, theta, smile(F, K, T)))
    return quotes


CHAIN = chain()


@pytest.mark.parametrize("F,K,T,theta,sigma", CHAIN,
                         ids=[f"F{q[0]}-K{q[1]}-T{q[2]:.3g}-{'C' if q[3] > 0 else 'P'}" for q in CHAIN])
def test_round_trip_of_mpmath_prices(F, K, T, theta, sigma):
    price = float(black_mp(F, K, sigma, T, theta))
    tol = 4 * EPS * condition(F, K, sigma, T, theta)
    assert abs(iv(price, F, K, T, theta) - sigma) <= tol * sigma


NAN = float("nan")


@pytest.mark.parametrize("args,expected", [
    ((100.0, 100.0, 110.0, 1.0, 1.0), DBL_MAX),     # price at the forward
    ((5.0, 110.0, 100.0, 0.25, 1.0), -math.inf),    # below intrinsic, -DBL_MAX / sqrt(T)
    ((10.0, 110.0, 100.0, 1.0, 1.0), 0.0),          # exactly intrinsic
    ((4.0, 100.0, 110.0, -1.0, 1.0), NAN),          # T < 0
])
def test_sentinels_arrive_as_python_floats(args, expected):
    # The sentinel table itself is owned by the native suite (test_black_api.cpp); here only
    # their conversion to Python floats is checked.
    r = iv(*args)
    assert type(r) is float
    if math.isnan(expected):
        assert math.isnan(r)
    else:
        assert r == expected


@pytest.mark.parametrize("theta", [0.0, -0.0, 2.0, NAN])
def test_any_non_negative_or_nan_theta_is_a_call(theta):
    call = float(black_mp(100, 110, 0.2, 1, 1))
    assert iv(call, 100.0, 110.0, 1.0, theta) == iv(call, 100.0, 110.0, 1.0, 1.0)
    assert iv(call, 100.0, 110.0, 1.0, -1e-300) == -DBL_MAX  # a put: below its intrinsic 10


def test_number_arguments_convert_like_floats():
    ref = iv(4.0, 100.0, 110.0, 1.0, 1.0)
    assert iv(4, 100, 110, 1, True) == ref
    assert iv(np.float32(4.0), np.int64(100), np.float64(110.0), 1, 1) == ref


@pytest.mark.parametrize("call", [
    lambda: iv(4.0, 100.0, 110.0, 1.0),
    lambda: iv(4.0, 100.0, 110.0, 1.0, 1.0, 1.0),
    lambda: iv(4.0, 100.0, 110.0, 1.0, theta=1.0),
    lambda: iv(price=4.0, F=100.0, K=110.0, T=1.0, theta=1.0),
    lambda: iv(None, 100.0, 110.0, 1.0, 1.0),
    lambda: iv("4.0", 100.0, 110.0, 1.0, 1.0),
])
def test_only_five_positional_numbers_are_accepted(call):
    with pytest.raises(TypeError):
        call()


# --- accuracy against the exact implied volatility of the rounded price ----------------------
#
# The attainable accuracy of an implied volatility is eps max(1, P/(sigma dP/dsigma)): the price
# P is a double, known to eps relative, and sigma moves by P/(sigma vega) relative per unit of
# relative price. The reference is the exact volatility of the double price (F, K and T taken
# as exact), found by mpmath at 50 digits.

def exact_black_iv(price, F, K, T, theta, guess):
    # Put-call parity with the exact intrinsic value leaves the out-of-the-money price, solved
    # in logarithms so that the tolerance is relative also for tiny and subnormal prices.
    w = 1 if theta >= 0 else -1
    intrinsic = max(w * (mp.mpf(F) - mp.mpf(K)), 0)
    ln_otm = mp.log(mp.mpf(price) - intrinsic)
    otm = -w if intrinsic > 0 else w
    f = lambda v: mp.log(black_mp(F, K, v, T, otm)) - ln_otm  # noqa: E731
    return mp.findroot(f, (mp.mpf(guess), mp.mpf(guess) * (1 + mp.mpf("1e-6"))),
                       tol=mp.mpf(10) ** -60, verify=False)


def black_attainable(price, F, K, sigma, T):
    F, K, sigma, T = map(mp.mpf, (F, K, sigma, T))
    s = sigma * mp.sqrt(T)
    d1 = mp.log(F / K) / s + s / 2
    vega = F * mp.npdf(d1) * mp.sqrt(T)
    return EPS * max(1.0, float(mp.mpf(price) / (sigma * vega)))


def black_quote_set(name, n=120, seed=13):
    rng = np.random.default_rng(seed)
    quotes = []
    if name == "at the money, Cody's regime":
        # The worst of 20,000 random quotes before b took the erf form there: 4.6x attainable.
        quotes.append((9.653878313170223, 9.83680481657699, 0.5815498701042566, 1.0,
                       0.49835 / math.sqrt(0.5815498701042566)))
        n = 200
    for _ in range(n):
        F = float(10 ** rng.uniform(-2, 4))
        T = float(10 ** rng.uniform(np.log10(1 / 365), 1))
        if name == "near the money":   # |ln F/K| from 1e-12 to 1e-3, s from 1e-4 to 1
            m = float(10 ** rng.uniform(-12, -3)) * rng.choice([-1, 1])
            s = float(10 ** rng.uniform(-4, 0))
        elif name == "at the money, Cody's regime":  # |ln F/K| up to 0.2, s from 0.42 to 1.3
            m = float(rng.uniform(-0.2, 0.2))
            s = float(rng.uniform(0.42, 1.3))
        elif name == "wide":           # |ln F/K| up to 3, s from 1e-2 to 3
            m = float(rng.uniform(-3, 3))
            s = float(10 ** rng.uniform(-2, np.log10(3)))
        else:                          # low rates: forwards and strikes of 1e-4 to 5e-3
            F = float(10 ** rng.uniform(-4, np.log10(5e-3)))
            m = float(rng.uniform(-1, 1))
            s = float(10 ** rng.uniform(-2, 0))
        K = F * math.exp(m)
        theta = float(rng.choice([-1.0, 1.0]))
        quotes.append((F, K, T, theta, s / math.sqrt(T)))
    return quotes


@pytest.mark.parametrize("name", ["near the money", "at the money, Cody's regime", "wide", "low rates"])
def test_black_iv_reaches_the_attainable_accuracy(name):
    # Near the money with s above the small-t expansion's range, Cody's form of b is the
    # difference of two terms near 1 (up to three bits lost): that set reached 3.7x, with 7.5%
    # above 2.4x, before b took the erf form there and the last step corrected the rounding of
    # erfc's arguments.
    worst, above = 0.0, 0
    inverted = 0
    for F, K, T, theta, sigma in black_quote_set(name):
        price = float(black_mp(F, K, sigma, T, theta))
        intrinsic = max(F - K, 0.0) if theta > 0 else max(K - F, 0.0)
        if not intrinsic < price < (F if theta > 0 else K):
            continue  # the time value did not survive the rounding: a sentinel case
        exact = exact_black_iv(price, F, K, T, theta, sigma)
        ratio = abs(iv(price, F, K, T, theta) - float(exact)) / float(exact) / \
            black_attainable(price, F, K, exact, T)
        worst = max(worst, ratio)
        above += ratio > 2.4
        inverted += 1
    print(f"[ measured ] Black implied volatility, {name}: worst error {worst:.3g} x attainable, "
          f"{above} of {inverted} above 2.4")
    assert worst <= 3.0
    assert above <= 0.02 * inverted


def tiny_price_set(n=60, seed=17):
    rng = np.random.default_rng(seed)
    quotes = [(1e-320, 100.0, 2202646.579480672, 1.0, 1.0)]  # the reported case: exact 0.26049
    for _ in range(n):
        F = float(10 ** rng.uniform(-2, 4))
        K = F * math.exp(rng.uniform(0.5, 8)) if rng.uniform() < 0.8 else F * (1 + 1e-3)
        theta = float(rng.choice([-1.0, 1.0]))
        if theta < 0:
            F, K = K, F  # out of the money either way
        quotes.append((float(10 ** rng.uniform(-323.5, -250)), F, K, float(10 ** rng.uniform(-2, 1)),
                       theta))
    return quotes


def test_tiny_and_subnormal_prices_invert_to_their_own_precision():
    # A price strictly between the intrinsic value and the maximum never gives a sentinel; its
    # volatility is as accurate as the price's own precision ulp(p)/p allows (for a subnormal
    # price that is coarser than eps).
    worst = 0.0
    for price, F, K, T, theta in tiny_price_set():
        v = iv(price, F, K, T, theta)
        assert 0.0 < v < DBL_MAX, (price, F, K, T, theta, v)
        exact = exact_black_iv(price, F, K, T, theta, v)
        precision = max(math.ulp(price) / price, EPS)
        attainable = precision * black_attainable(price, F, K, exact, T) / EPS
        worst = max(worst, abs(v - float(exact)) / float(exact) / attainable)
    print(f"[ measured ] Black implied volatility, tiny prices: worst error {worst:.3g} x attainable")
    assert worst <= 4.0


@pytest.mark.parametrize("F, K, theta", [(100.0, 110.0, 1.0), (100.0, 110.0, -1.0),
                                         (100.0, 90.0, 1.0), (100.0, 100.0, 1.0),
                                         (1.0, 3e5, 1.0), (2.5e-3, 1e-3, -1.0)])
def test_prices_within_a_few_ulp_of_the_maximum_are_not_sentinels(F, K, theta):
    # The normalised price may round to its maximum e^{x/2} while the market price is below F
    # (call) or K (put): a large, finite volatility, within the attainable accuracy (which is
    # coarse there: the vega is about e^-34).
    price = F if theta > 0 else K
    for _ in range(3):
        price = math.nextafter(price, 0.0)
        v = iv(price, F, K, 1.0, theta)
        assert 0.0 < v < DBL_MAX
        exact = exact_black_iv(price, F, K, 1.0, theta, v)
        assert abs(v - float(exact)) / float(exact) <= 4 * black_attainable(price, F, K, exact, 1.0)


def rounded_intrinsic_quotes(n=8, seed=41):
    """In-the-money quotes priced at the rounded intrinsic value fl(F - K) (fl(K - F) for a put)
    where that rounding lies above the exact intrinsic value: a positive time value of under an
    ulp, which must not read as the intrinsic value itself."""
    rng = np.random.default_rng(seed)
    quotes = []
    while len(quotes) < n:
        F = float(10 ** rng.uniform(-4, 2))
        K = F * float(math.exp(rng.uniform(-1.5, 1.5)))
        theta = 1.0 if F > K else -1.0
        d = (F - K) if theta > 0 else (K - F)
        exact = (mp.mpf(F) - mp.mpf(K)) * (1 if theta > 0 else -1)
        if mp.mpf(d) > exact:
            quotes.append((d, F, K, float(10 ** rng.uniform(-3, 1)), theta))
    return quotes


REPORTED_ROUNDED_INTRINSIC = (0.025098656519081164, 0.008670016713995194, 0.033768673233076356,
                              0.001801758599057495, -1.0)


@pytest.mark.parametrize("quote", [REPORTED_ROUNDED_INTRINSIC] + rounded_intrinsic_quotes())
def test_a_price_above_the_exact_intrinsic_value_gets_a_volatility(quote):
    v = iv(*quote)
    assert 0.0 < v < DBL_MAX, (quote, v)
    exact = exact_black_iv(*quote, v)
    assert abs(v - float(exact)) / float(exact) <= 4 * black_attainable(quote[0], *quote[1:3], exact,
                                                                         quote[3])
    assert _cpp_core.implied_volatility_array(*quote) == v
