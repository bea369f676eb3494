"""Heston call prices against independent references.

QuantLib's analytic engine with adaptive Gauss-Lobatto at relative tolerance 1e-12 is the main
oracle; where it disagrees with us beyond the promised accuracy, or gives up, an mpmath evaluation
of Lewis's integral at 30 digits arbitrates (QuantLib's adaptive rule misses by up to ~2e-5 for a
small vol of variance with fast mean reversion, where mpmath and we agree to 1e-12, and stops at
its iteration limit on some short-dated cases).
"""
import math

import mpmath as mp
import numpy as np
import pytest

import _cpp_core

ql = pytest.importorskip("QuantLib")

S = 100.0
ABS_TOL = 1e-8 * S    # everywhere
REL_TOL = 1e-6        # where the price exceeds 1e-4 S


def heston(S, K, T, r, V0, kappa, theta, sigma, rho):
    return _cpp_core.heston_call_price(S, K, T, r, V0, kappa, theta, sigma, rho)


def quantlib_price(S, K, days, r, V0, kappa, theta, sigma, rho):
    today = ql.Date(15, 12, 2026)
    ql.Settings.instance().evaluationDate = today
    dc = ql.Actual365Fixed()
    rates = ql.YieldTermStructureHandle(ql.FlatForward(today, r, dc, ql.Continuous))
    divs = ql.YieldTermStructureHandle(ql.FlatForward(today, 0.0, dc, ql.Continuous))
    process = ql.HestonProcess(rates, divs, ql.QuoteHandle(ql.SimpleQuote(S)),
                               V0, kappa, theta, sigma, rho)
    option = ql.VanillaOption(ql.PlainVanillaPayoff(ql.Option.Call, K),
                              ql.EuropeanExercise(today + days))
    option.setPricingEngine(ql.AnalyticHestonEngine(ql.HestonModel(process), 1e-12, 1_000_000))
    return option.NPV()


def mpmath_price(S, K, T, r, V0, kappa, theta, sigma, rho):
    """Lewis (2001): C = S - sqrt(S K e^{-rT})/pi Int_0^inf Re[e^{iuk} phi(u - i/2)]/(u^2 + 1/4)."""
    with mp.workdps(30):
        S, K, T, r, V0, kappa, theta, sigma, rho = map(mp.mpf, (S, K, T, r, V0, kappa, theta,
                                                                sigma, rho))
        k = mp.log(S / K) + r * T

        def phi(z):
            E = kappa - rho * sigma * 1j * z
            d = mp.sqrt(E * E + sigma**2 * (z * z + 1j * z))
            g = (E - d) / (E + d)
            e = mp.exp(-d * T)
            C = kappa * theta / sigma**2 * ((E - d) * T - 2 * mp.log((1 - g * e) / (1 - g)))
            return mp.exp(C + (E - d) / sigma**2 * (1 - e) / (1 - g * e) * V0)

        def f(u):
            return mp.re(mp.exp(1j * u * k) * phi(u - 0.5j)) / (u * u + 0.25)

        integral = mp.quad(f, [0, 1, 4, 16, 64, 256, 1024, 4096, mp.inf])
        return float(S - mp.sqrt(S * K * mp.exp(-r * T)) / mp.pi * integral)


def within_accuracy(ours, exact):
    error = abs(ours - exact)
    return error <= ABS_TOL and (exact <= 1e-4 * S or error <= REL_TOL * exact)


# The rows of the report that showed the former fixed 201-point grid failing (it gave 39411,
# 39.91, 9.05044, 0.4093 and -0.0127), with the QuantLib price.
@pytest.mark.parametrize("args, exact", [
    ((100, 50, 10, 0.1, 0.5, 0.1, 0.5, 2.0, 0.5), 84.557690748723),
    ((100, 100, 5, 0.02, 0.09, 0.3, 0.09, 1.0, 0.8), 22.5344220182),
    ((100, 100, 2, 0.02, 0.04, 0.5, 0.04, 1.0, -0.7), 9.04218836545),
    ((100, 100, 1 / 365, 0.05, 0.04, 2, 0.04, 0.3, -0.7), 0.42443711800),
    ((100, 105, 90 / 365, 0.02, 0.0025, 2, 0.0025, 0.3, -0.7), 0.0078504518583),
])
def test_reported_rows(args, exact):
    assert heston(*args) == pytest.approx(exact, rel=1e-9, abs=1e-9)


# Where the characteristic function decays extremely slowly (V0 of 1e-4, a vol of variance of order
# 1, days to expiry) sampling it to negligible size would take up to millions of nodes; the rule
# stops in the asymptotic regime and adds the rest in closed form. Without that tail these miss
# by up to 7e-6. References: Lewis's integral in mpmath at 25 digits (QuantLib gives up on some).
@pytest.mark.parametrize("args, exact", [
    ((100, 100, 1 / 365, 0.0, 1e-4, 1.0, 1e-4, 3.0, 0.99), 0.0035665786320565785),
    ((100, 100, 1 / 365, 0.0, 1e-4, 1.0, 1e-4, 3.0, 0.0), 0.006439471263068673),
    ((100, 100, 7 / 365, 0.0, 1e-4, 0.01, 1e-4, 3.0, -0.99), 0.0038411898135467166),
    ((100, 99, 3 / 365, 0.1, 1e-4, 1.0, 1e-4, 1.0, 0.9), 1.0813364320789902),
    ((100, 101, 30 / 365, 0.02, 1e-4, 0.5, 2e-4, 2.0, -0.5), 0.0025383450194979024),
])
def test_slowly_decaying_characteristic_function(args, exact):
    assert within_accuracy(heston(*args), exact)


# Long maturities with a vol of variance near 2: the integrand changes fast within a few units of
# the origin, where the rule steps finely; too narrow a fine zone left 3e-10 S here. QuantLib
# and mpmath agree on these to 1e-10.
@pytest.mark.parametrize("args, exact", [
    ((100.0, 268.7367356776731, 19.046575342465754, -0.005351060260393253, 0.8469647944713888,
      0.05104237111054463, 0.00016845655482530583, 1.9459173877578066, 0.6322345376690183),
     41.93109547506408),
    ((100.0, 41.13533882644834, 23.073972602739726, 0.016197829915659896, 0.010580890967574542,
      0.6693025537670494, 0.6496591088961581, 0.5347193461152512, -0.6444424037462698),
     95.4569156217898),
])
def test_long_maturity_large_vol_of_variance(args, exact):
    assert heston(*args) == pytest.approx(exact, abs=1e-11 * S)


def seeded_grid():
    """Parameter sets over the whole domain, several per region that used to fail."""
    rng = np.random.default_rng(20261216)
    log_u = lambda lo, hi: math.exp(rng.uniform(math.log(lo), math.log(hi)))  # noqa: E731
    regions = {
        "anywhere": lambda: {},
        "short dated": lambda: {"days": int(rng.integers(1, 8))},
        "low variance": lambda: {"V0": log_u(1e-4, 1e-3), "theta": log_u(1e-4, 1e-3)},
        "kappa < rho sigma": lambda: {"kappa": log_u(0.01, 0.5), "sigma": log_u(1.0, 3.0),
                                      "rho": rng.uniform(0.5, 0.99)},
        "large vol of vol": lambda: {"sigma": log_u(1.5, 3.0)},
        "long dated": lambda: {"days": int(rng.integers(3650, 30 * 365))},
        "Feller met": lambda: {"kappa": log_u(2.0, 20.0), "theta": log_u(0.05, 1.0),
                               "sigma": log_u(0.01, 0.5)},
    }
    cases = []
    for region, overrides in regions.items():
        for _ in range(8):
            c = {"K": S * log_u(0.25, 4.0), "days": int(round(log_u(1, 30 * 365))),
                 "r": rng.uniform(-0.02, 0.15), "V0": log_u(1e-4, 1.0), "kappa": log_u(0.01, 20),
                 "theta": log_u(1e-4, 1.0), "sigma": log_u(0.01, 3.0),
                 "rho": rng.uniform(-0.99, 0.99)}
            c.update(overrides())
            cases.append(pytest.param(c, id=f"{region}-{len(cases)}"))
    return cases


@pytest.mark.parametrize("c", seeded_grid())
def test_seeded_grid_against_quantlib_and_mpmath(c):
    args = (c["r"], c["V0"], c["kappa"], c["theta"], c["sigma"], c["rho"])
    T = c["days"] / 365.0
    ours = heston(S, c["K"], T, *args)
    assert max(S - c["K"] * math.exp(-c["r"] * T), 0.0) <= ours <= S
    try:
        exact = quantlib_price(S, c["K"], c["days"], *args)
    except RuntimeError:  # QuantLib's adaptive rule gives up on some short-dated cases
        exact = None
    if exact is None or not within_accuracy(ours, exact):
        reference = mpmath_price(S, c["K"], T, *args)
        assert within_accuracy(ours, reference), (ours, exact, reference)
        assert exact is None or not within_accuracy(exact, reference)  # QuantLib is off


# Sweeps through regions where the rule's node count changes many times (its truncation follows
# the decay of the characteristic function) and across the boundary of the strike range it
# resolves by default (K = 4 S e^{rT}). A jump J shows as J, -3J, 3J, -J in the third difference
# of equally spaced samples; a smooth price has third differences far below the bound here.
@pytest.mark.parametrize("name, lo, hi, base", [
    ("T", 0.5, 0.52, {}),
    ("K", 80.0, 81.0, {}),
    ("K", 411.0, 414.0, {"T": 0.25}),   # 4 S e^{rT} = 412.1
    ("sigma", 0.5, 0.51, {}),
    ("sigma", 2.0, 2.01, {"V0": 1e-3, "theta": 1e-3, "T": 0.2}),
    ("V0", 0.001, 0.0011, {"T": 0.1}),
    ("kappa", 0.5, 0.51, {"sigma": 1.0, "rho": 0.8, "T": 5.0}),
    ("rho", 0.3, 0.31, {"sigma": 1.5}),
])
def test_continuous_along_parameter_sweeps(name, lo, hi, base):
    p = dict(S=S, K=100.0, T=1.0, r=0.03, V0=0.04, kappa=2.0, theta=0.04, sigma=0.3, rho=-0.7)
    p.update(base)
    prices = []
    for x in np.linspace(lo, hi, 401):
        p[name] = x
        prices.append(heston(**p))
    assert np.max(np.abs(np.diff(prices, 3))) < 1e-11 * S


def test_tiny_vol_of_variance_approaches_black_scholes():
    K, T, r, v = 100.0, 1.0, 0.05, 0.2
    d1 = (math.log(S / K) + (r + v * v / 2) * T) / (v * math.sqrt(T))
    d2 = d1 - v * math.sqrt(T)
    N = lambda z: 0.5 * math.erfc(-z / math.sqrt(2))  # noqa: E731
    bs = S * N(d1) - K * math.exp(-r * T) * N(d2)
    assert heston(S, K, T, r, 0.04, 1.0, 0.04, 1e-6, 0.0) == pytest.approx(bs, abs=1e-6)


@pytest.mark.parametrize("S, K, T, sigma", [(100, 100, 1, 0.0), (0.0, 100, 1, 0.3),
                                            (-1.0, 100, 1, 0.3), (100, 0.0, 1, 0.3),
                                            (100, -5.0, 1, 0.3), (100, 100, -1, 0.3),
                                            (100, float("nan"), 1, 0.3)])
def test_degenerate_inputs_give_nan(S, K, T, sigma):
    assert math.isnan(heston(S, K, T, 0.05, 0.04, 2.0, 0.04, sigma, -0.7))


def test_expiry_gives_the_payoff():
    assert heston(100, 90, 0.0, 0.05, 0.04, 2, 0.04, 0.3, -0.7) == 10.0
    assert heston(100, 110, 0.0, 0.05, 0.04, 2, 0.04, 0.3, -0.7) == 0.0


# Far beyond the forward the quadrature's error grows as sqrt(K/F): past 1e20 F it used to give
# S (or 0 by chance) for a call worth nothing. A thin tail (usual parameters) and a fat one (rho
# and sigma large, long maturity: the price falls by a few percent per decade of strike).
THIN = (1.0, 0.02, 0.04, 1.5, 0.04, 0.5, -0.6)
FAT = (10.0, 0.02, 0.04, 0.5, 0.04, 2.5, 0.9)


@pytest.mark.parametrize("params", [THIN, FAT], ids=["thin", "fat"])
def test_far_strikes_stay_within_no_arbitrage_bounds_and_decrease(params):
    T, r = params[0], params[1]
    ratios = np.array([1e2, 1e4, 1e6, 1e7, 1e10, 1e20, 1e60, 1e75, 1e100, 1e300]) / np.exp(r * T)
    K = S * ratios
    prices = _cpp_core.heston_call_price_array(S, K, *params)
    np.testing.assert_array_equal(prices, [heston(S, k, *params) for k in K])
    assert np.all(prices >= 0) and np.all(prices <= S)
    assert np.all(np.diff(prices) <= 1e-9 * S), prices  # decreasing, up to the rule's noise
    if params is THIN:
        assert prices[-4:].max() < 1e-10 * S   # worthless: no longer S
    else:
        # Inside the integrated range QuantLib agrees; beyond it the power-law tail carries on
        # from the edge (QuantLib at 1e8 F: 10.191, at 1e10 F: 10.072).
        assert prices[2] == pytest.approx(quantlib_price(S, K[2], 3650, *params[1:]), abs=1e-8 * S)
        assert 9.9 < prices[4] < prices[2]


def test_prices_continue_across_the_edge_of_the_integrated_range():
    # The tail starts at 1e6 forwards from the integrated price there: no jump across it.
    T, r = FAT[0], FAT[1]
    edge = S * np.exp(r * T) * 1e6
    K = edge * np.array([1 - 1e-9, 1.0, 1 + 1e-9])
    prices = [heston(S, k, *FAT) for k in K]
    assert max(prices) - min(prices) < 1e-9 * S


# ------------------------------------------------------------------------------------------
# heston_call_price_array
# ------------------------------------------------------------------------------------------

@pytest.mark.filterwarnings("ignore:invalid value encountered:RuntimeWarning")  # np.vectorize on NaN
def test_array_broadcasts_and_equals_the_scalar_function():
    # A surface (strikes along a row, maturities down a column) with a second parameter set
    # stacked in front, strikes beyond [S/4, 4S], and elements the scalar function answers with
    # NaN or the payoff: every element is the scalar price, bit for bit.
    K = np.array([10.0, 25.0, 60.0, 100.0, 140.0, 400.0, 900.0, -1.0, np.nan])
    T = np.array([[0.0], [1 / 365], [0.5], [2.0], [30.0]])
    sigma = np.array([0.3, 1.7])[:, None, None]
    out = _cpp_core.heston_call_price_array(S, K, T, 0.02, 0.04, 1.5, 0.05, sigma, -0.6)
    assert out.shape == (2, 5, 9)
    expected = np.vectorize(heston)(S, K, T, 0.02, 0.04, 1.5, 0.05, sigma, -0.6)
    np.testing.assert_array_equal(out, expected)
    # Strikes priced in any order, or spread over several calls, give the same numbers.
    shuffled = np.random.default_rng(1).permutation(K)
    np.testing.assert_array_equal(
        _cpp_core.heston_call_price_array(S, shuffled, 0.5, 0.02, 0.04, 1.5, 0.05, 0.3, -0.6),
        np.vectorize(heston)(S, shuffled, 0.5, 0.02, 0.04, 1.5, 0.05, 0.3, -0.6))


def test_array_rejects_bad_shapes_and_none():
    with pytest.raises(ValueError, match="could not be broadcast"):
        _cpp_core.heston_call_price_array(S, np.ones(3), np.ones(4), 0.0, 0.04, 1.0, 0.04, 0.3, 0.0)
    with pytest.raises(TypeError):
        _cpp_core.heston_call_price_array(S, None, 1.0, 0.0, 0.04, 1.0, 0.04, 0.3, 0.0)
    assert _cpp_core.heston_call_price_array(S, np.empty((0, 3)), 1.0, 0.0, 0.04, 1.0, 0.04, 0.3,
                                             0.0).shape == (0, 3)
