"""Black and Bachelier Greeks: QuantLib's BlackCalculator and BachelierCalculator, finite
differences of our own premiums, mpmath in the far tails, the payoff limits and the shapes."""
import math

import mpmath as mp
import numpy as np
import pandas as pd
import pytest
import QuantLib as ql

import _cpp_core as cc
import cpp_core

SPOT_GREEKS = ("price", "delta", "delta_forward", "gamma", "gamma_forward", "vega", "theta",
               "rho", "dividend_rho", "vanna", "volga")
QUANTLIB_GREEKS = tuple(g if g != "vanna" else "vanna_forward" for g in SPOT_GREEKS)


def random_book(n, normal, seed):
    """n options on a spot of 100 within 2.5 standard deviations of the forward: S, F, K, sigma,
    T, D, theta, r, q."""
    rng = np.random.default_rng(seed)
    T = rng.uniform(0.02, 5.0, n)
    r, q = rng.uniform(-0.02, 0.1, n), rng.uniform(0.0, 0.05, n)
    S = np.full(n, 100.0)
    F, D = S * np.exp((r - q) * T), np.exp(-r * T)
    sigma = rng.uniform(5.0, 40.0, n) if normal else rng.uniform(0.05, 0.8, n)
    z = rng.uniform(-2.5, 2.5, n) * sigma * np.sqrt(T)
    K = F - z if normal else F * np.exp(-z)
    theta = rng.choice([1.0, -1.0], n)
    return S, F, K, sigma, T, D, theta, r, q


def quantlib_greeks(calculator, S, F, K, sigma, T, D, theta, normal):
    kind = ql.Option.Call if theta > 0 else ql.Option.Put
    c = calculator(ql.PlainVanillaPayoff(kind, K), F, sigma * math.sqrt(T), D)
    return dict(price=c.value(), delta=c.delta(S), delta_forward=c.deltaForward(),
                gamma=c.gamma(S), gamma_forward=c.gammaForward(), vega=c.vega(T),
                theta=c.theta(S, T), rho=c.rho(T), dividend_rho=c.dividendRho(T),
                # QuantLib's Bachelier vanna is the undiscounted forward vanna.
                vanna_forward=c.vanna(T) * D if normal else c.vanna(S, T) * S / F,
                # QuantLib's volga is d vega / d(sigma sqrt(T)): ours times 1/sqrt(T).
                volga=c.volga(T) * math.sqrt(T))


@pytest.mark.parametrize("normal, carry", [(False, True), (True, False), (True, True)])
def test_greeks_equal_quantlibs_calculators(normal, carry):
    S, F, K, sigma, T, D, theta, r, q = random_book(300, normal, seed=7)
    if not carry:  # r = q: F = S
        F = S.copy()
        K = F - (F - K) if normal else K
    ours = (cc.bachelier_greeks_array if normal else cc.black_greeks_array)(S, F, K, sigma, T, D,
                                                                            theta)
    calculator = ql.BachelierCalculator if normal else ql.BlackCalculator
    # With a carry QuantLib's Bachelier theta is not the derivative of its premium (the
    # finite-difference test below checks ours); without one they agree.
    names = [g for g in QUANTLIB_GREEKS if not (normal and carry and g == "theta")]
    refs = [quantlib_greeks(calculator, S[i], F[i], K[i], sigma[i], T[i], D[i], theta[i], normal)
            for i in range(len(S))]
    worst = {}
    for g in names:
        ref = np.array([x[g] for x in refs])
        # "Not tiny": above 1e-3 of the book's largest. QuantLib forms out-of-the-money values
        # as differences of terms of order F, which costs it about 1e-12 relative on values of
        # 1e-4 F (where ours agree with mpmath to 1e-15).
        floor = 1e-3 * np.abs(ref).max()
        worst[g] = float((np.abs(ours[g] - ref) / np.maximum(np.abs(ref), floor)).max())
    assert max(worst.values()) < 1e-12, worst


def premium(normal, S, K, sigma, T, r, q, flag):
    price = cpp_core.bachelier_price if normal else cpp_core.black_price
    return price(S * math.exp((r - q) * T), K, sigma, T, flag, r=r)


@pytest.mark.parametrize("normal", [False, True])
@pytest.mark.parametrize("flag", ["call", "put"])
def test_greeks_are_derivatives_of_our_premiums(normal, flag):
    S, K, T, r, q = 100.0, 108.0, 0.8, 0.035, 0.012
    sigma = 22.0 if normal else 0.23
    g = (cpp_core.bachelier_greeks if normal else cpp_core.black_greeks)(
        None, K, sigma, T, flag, S=S, r=r, q=q)

    def V(dS=0.0, dsigma=0.0, dT=0.0, dr=0.0, dq=0.0):
        return premium(normal, S + dS, K, sigma + dsigma, T + dT, r + dr, q + dq, flag)

    hS, hv, h = 1e-4 * S, 1e-4 * sigma, 1e-5
    fd = dict(
        delta=(V(dS=hS) - V(dS=-hS)) / (2 * hS),
        gamma=(V(dS=hS) - 2 * V() + V(dS=-hS)) / hS ** 2,
        vega=(V(dsigma=hv) - V(dsigma=-hv)) / (2 * hv),
        volga=(V(dsigma=hv) - 2 * V() + V(dsigma=-hv)) / hv ** 2,
        vanna=(V(hS, hv) - V(hS, -hv) - V(-hS, hv) + V(-hS, -hv)) / (4 * hS * hv),
        theta=-(V(dT=h) - V(dT=-h)) / (2 * h),
        rho=(V(dr=h) - V(dr=-h)) / (2 * h),
        dividend_rho=(V(dq=h) - V(dq=-h)) / (2 * h),
    )
    assert g.price == V()
    for name, value in fd.items():
        assert getattr(g, name) == pytest.approx(value, rel=1e-5), name


def test_black_greeks_keep_their_digits_in_the_far_tails():
    # 6 to 9 standard deviations out of the money, where the premium is 1e-10 to 1e-19 of the
    # forward: delta, gamma, vega and rho against mpmath (Phi of large arguments has full
    # relative accuracy in the core; differences of terms of order F would have none).
    mp.mp.dps = 40
    F, sigma, T, D = 100.0, 0.2, 1.0, 0.97
    for flag, z in [(1.0, 6.0), (1.0, 9.0), (-1.0, 6.0), (-1.0, 9.0)]:
        K = F * math.exp(flag * z * sigma)
        g = cc.black_greeks_array(F, F, K, sigma, T, D, flag)
        s = mp.mpf(sigma) * mp.sqrt(T)
        d1 = mp.log(mp.mpf(F) / K) / s + s / 2
        d2 = d1 - s
        ref = dict(delta=D * flag * mp.ncdf(flag * d1),
                   gamma=D * mp.npdf(d1) / (F * s),
                   vega=D * F * mp.npdf(d1) * mp.sqrt(T),
                   rho=T * D * flag * K * mp.ncdf(flag * d2))
        for name, value in ref.items():
            assert float(g[name]) == pytest.approx(float(value), rel=1e-12), (flag, z, name)


def test_payoff_limits_and_the_domain():
    D = 0.9
    g = cc.black_greeks_array(100.0, 100.0, [90.0, 100.0, 110.0], 0.0, 1.0, D, 1.0)
    np.testing.assert_array_equal(g["price"], D * np.array([10.0, 0.0, 0.0]))
    np.testing.assert_array_equal(g["delta"], D * np.array([1.0, 0.5, 0.0]))  # digital
    assert g["gamma"][0] == g["gamma"][2] == 0.0 and g["gamma"][1] == math.inf
    # At the money vanna tends to D phi(0) sqrt(T)/2 as sigma -> 0 (d2/sigma = -sqrt(T)/2).
    assert g["vanna"][1] == pytest.approx(D * 0.5 / math.sqrt(2 * math.pi), rel=1e-15)
    at_expiry = cc.bachelier_greeks_array(0.01, 0.01, [0.0, 0.02], 0.01, 0.0, 1.0, -1.0)
    np.testing.assert_array_equal(at_expiry["theta"], [0.0, 0.0])
    np.testing.assert_array_equal(at_expiry["price"], [0.0, 0.01])
    bad = [dict(S=-1.0), dict(F=0.0), dict(K=-5.0), dict(sigma=-0.1), dict(T=-1.0),
           dict(discount=0.0), dict(discount=math.inf), dict(sigma=math.nan)]
    for change in bad:
        args = dict(S=100.0, F=101.0, K=100.0, sigma=0.2, T=1.0, discount=0.98, theta=1.0)
        args.update(change)
        out = cc.black_greeks_array(**args)
        assert all(math.isnan(v) for v in out.values()), change
    # Bachelier takes negative forwards and strikes, and a spot of the forward's sign only.
    neg = cc.bachelier_greeks_array(-0.004, -0.0041, [-0.01, 0.0], 0.006, 2.0, 1.01, 1.0)
    assert np.isfinite(neg["delta"]).all()
    assert math.isnan(cc.bachelier_greeks_array(0.004, -0.004, 0.0, 0.006, 2.0, 1.0, 1.0)["delta"])


def test_public_greeks_broadcast_keep_pandas_labels_and_check_their_carry_arguments():
    K = pd.Series([90.0, 100.0, 110.0], index=["a", "b", "c"])
    g = cpp_core.black_greeks(100.0, K, 0.2, 1.0, "P", discount=0.97)
    assert isinstance(g.delta, pd.Series) and list(g.delta.index) == ["a", "b", "c"]
    assert g.delta.equals(g.delta_forward)  # no spot: an option on the forward
    grid = cpp_core.bachelier_greeks(1.0, [[0.9], [1.1]], [0.1, 0.2, 0.3], 1.0)
    assert grid.vega.shape == (2, 3) and set(grid.to_dict()) == set(SPOT_GREEKS) | {"vanna_forward"}
    # A forward made from the spot, the rate and the dividend yield, or given: the same Greeks.
    S, T, r, q = 100.0, 0.5, 0.03, 0.01
    from_spot = cpp_core.black_greeks(None, 95.0, 0.2, T, S=S, r=r, q=q)
    given = cpp_core.black_greeks(S * math.exp((r - q) * T), 95.0, 0.2, T, S=S,
                                  discount=math.exp(-r * T))
    assert from_spot.theta == pytest.approx(given.theta, rel=1e-14)
    assert scalar_float(from_spot.delta)
    for call, message in [
        (lambda: cpp_core.black_greeks(100.0, 95.0, 0.2, T, q=0.01), "already holds"),
        (lambda: cpp_core.black_greeks(None, 95.0, 0.2, T), "spot S"),
        (lambda: cpp_core.black_greeks(100.0, 95.0, 0.2, T, r=0.01, discount=0.99), "not both"),
        (lambda: cpp_core.black_greeks(100.0, 95.0, 0.2, T, "straddle"), "flag"),
    ]:
        with pytest.raises(ValueError, match=message):
            call()


def scalar_float(value):
    return isinstance(value, float)
