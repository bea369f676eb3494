"""Heston call prices: the fixed 201-point trapezoidal rule against accurate references.

QuantLib's analytic engine (adaptive Gauss-Lobatto at 1e-14) gives the true model price; an
mpmath evaluation of the very same 201-point rule at 40 digits shows that what separates the two
is the truncation and step of the fixed grid, not rounding or a branch-cut error in the code.
"""
import math

import mpmath as mp
import pytest

import _cpp_core

ql = pytest.importorskip("QuantLib")

BASE = dict(S=100.0, r=0.05, V0=0.04, kappa=2.0, theta=0.04, sigma=0.3, rho=-0.7)


def heston(S, K, T, r, V0, kappa, theta, sigma, rho):
    return _cpp_core.heston_call_price(S, K, T, r, V0, kappa, theta, sigma, rho)


def quantlib_price(S, K, T, r, V0, kappa, theta, sigma, rho):
    today = ql.Date(15, 12, 2026)
    ql.Settings.instance().evaluationDate = today
    dc = ql.Actual365Fixed()
    expiry = today + int(round(T * 365))
    T = dc.yearFraction(today, expiry)  # the maturity QuantLib actually prices
    rates = ql.YieldTermStructureHandle(ql.FlatForward(today, r, dc, ql.Continuous))
    divs = ql.YieldTermStructureHandle(ql.FlatForward(today, 0.0, dc, ql.Continuous))
    process = ql.HestonProcess(rates, divs, ql.QuoteHandle(ql.SimpleQuote(S)),
                               V0, kappa, theta, sigma, rho)
    option = ql.VanillaOption(ql.PlainVanillaPayoff(ql.Option.Call, K),
                              ql.EuropeanExercise(expiry))
    option.setPricingEngine(ql.AnalyticHestonEngine(ql.HestonModel(process), 1e-14, 100000))
    return option.NPV(), T


def mp_grid_price(S, K, T, r, V0, kappa, theta, sigma, rho):
    """The 201-point trapezoidal Fourier price in 40-digit arithmetic (Heston's P1/P2 form)."""
    with mp.workdps(40):
        S, K, T, r = mp.mpf(S), mp.mpf(K), mp.mpf(T), mp.mpf(r)
        V0, kappa, theta, sigma, rho = map(mp.mpf, (V0, kappa, theta, sigma, rho))

        def cf(phi):
            E = kappa - rho * sigma * 1j * phi
            d = mp.sqrt(E * E + sigma**2 * (phi * phi + 1j * phi))
            g = (E - d) / (E + d)
            e = mp.exp(-d * T)
            C = kappa * theta / sigma**2 * ((E - d) * T - 2 * mp.log((1 - g * e) / (1 - g)))
            D = (E - d) / sigma**2 * (1 - e) / (1 - g * e)
            return mp.exp(C + D * V0 + 1j * phi * (r * T + mp.log(S)))

        def f1(u):
            return mp.re(mp.exp(-1j * u * mp.log(K)) * cf(u - 1j) / (1j * u * S * mp.exp(r * T)))

        def f2(u):
            return mp.re(mp.exp(-1j * u * mp.log(K)) * cf(u) / (1j * u))

        a, b, n = mp.mpf("1e-5"), mp.mpf(200), 200
        h = (b - a) / n

        def trap(f):
            return h * ((f(a) + f(b)) / 2 + mp.fsum(f(a + k * h) for k in range(1, n)))

        P1 = trap(f1) / mp.pi + mp.mpf(1) / 2
        P2 = trap(f2) / mp.pi + mp.mpf(1) / 2
        return float(S * P1 - mp.exp(-r * T) * K * P2)


def test_documented_price():
    assert heston(100, 100, 1, 0.05, 0.04, 2, 0.04, 0.3, -0.7) == pytest.approx(10.394, abs=5e-4)


@pytest.mark.parametrize("T, K", [(0.25, 100.0), (1.0, 80.0), (2.0, 120.0)])
def test_code_is_exactly_the_fixed_rule(T, K):
    ours = heston(K=K, T=T, **BASE)
    assert ours == pytest.approx(mp_grid_price(K=K, T=T, **BASE), rel=1e-12, abs=1e-11)


# Measured difference grid - true price, in price units (S = 100): the grid misses [0, 1e-5) and
# the tail beyond 200 and has a step of about 1, so the error grows with maturity (the
# integrands decay more slowly in u where they start larger) and at short maturities far from
# the money (the integrands decay slowly, truncation at 200 dominates).
@pytest.mark.parametrize("T, K, tolerance", [
    (0.05, 80.0, 3e-5), (0.05, 100.0, 3e-6), (0.05, 120.0, 3e-5),
    (0.25, 80.0, 3e-5), (0.25, 100.0, 1e-5), (0.25, 120.0, 3e-5),
    (1.0, 80.0, 5e-5), (1.0, 100.0, 3e-5), (1.0, 120.0, 5e-5),
    (5.0, 80.0, 2e-4), (5.0, 100.0, 2e-4), (5.0, 120.0, 2e-4),
])
def test_grid_error_against_quantlib(T, K, tolerance):
    reference, T_exact = quantlib_price(K=K, T=T, **BASE)
    assert abs(heston(K=K, T=T_exact, **BASE) - reference) < tolerance


def test_tiny_vol_of_variance_approaches_black_scholes():
    S, K, T, r, v = 100.0, 100.0, 1.0, 0.05, 0.2
    d1 = (math.log(S / K) + (r + v * v / 2) * T) / (v * math.sqrt(T))
    d2 = d1 - v * math.sqrt(T)
    N = lambda z: 0.5 * math.erfc(-z / math.sqrt(2))  # noqa: E731
    bs = S * N(d1) - K * math.exp(-r * T) * N(d2)
    assert heston(S, K, T, r, 0.04, 1.0, 0.04, 1e-3, 0.0) == pytest.approx(bs, abs=1e-4)


def test_short_maturity_far_out_of_the_money_is_not_clamped():
    price = heston(100, 120, 0.05, 0.05, 0.04, 2, 0.04, 0.3, -0.7)
    assert -2e-5 < price < -5e-6


@pytest.mark.parametrize("S, K, sigma", [(100, 100, 0.0), (0.0, 100, 0.3), (-1.0, 100, 0.3),
                                         (100, 0.0, 0.3), (100, -5.0, 0.3)])
def test_degenerate_inputs_give_nan(S, K, sigma):
    assert math.isnan(heston(S, K, 1.0, 0.05, 0.04, 2.0, 0.04, sigma, -0.7))
