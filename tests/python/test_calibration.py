"""SABR and Heston calibration, and the broadcast SABR volatility.

Round trips use independent makers of the quotes: QuantLib's ``sabrVolatility`` for the SABR
smiles and QuantLib's analytic Heston engine (adaptive Gauss-Lobatto at 1e-12) for the Heston
surfaces, noiseless, fitted from a start far from the truth.
"""
import math

import numpy as np
import pytest

import _cpp_core as cc

ql = pytest.importorskip("QuantLib")


# --------------------------------------------------------------------------------------------
# sabr_implied_vol_array
# --------------------------------------------------------------------------------------------

def test_sabr_array_equals_scalar_with_broadcasting():
    F = np.array([[0.03], [100.0], [1.0]])                 # (3, 1)
    K = np.array([0.01, 0.03, 0.03 + 5e-8, 80.0, 100.0, 1.2, 1e-300])  # (7,): ATM by 5e-8 too
    T = 0.75
    alpha = np.array([0.02, 0.0, 3.0])[:, None]            # alpha = 0 gives the 0.0 sentinel
    beta = np.array([0.5, 1.0, 0.0, 0.3, 0.7, 1.0, 0.5])
    rho = np.array([-0.4, 1.0, math.nan, 0.2, -0.99999, 0.0, 0.5])  # clamped and NaN rho
    nu = 0.6
    out = cc.sabr_implied_vol_array(F, K, T, alpha, beta, rho, nu)
    assert out.shape == (3, 7)
    for i in range(3):
        for j in range(7):
            ref = cc.sabr_implied_vol_hagan(float(F[i, 0]), float(K[j]), T, float(alpha[i, 0]),
                                            float(beta[j]), float(rho[j]), nu)
            assert out[i, j] == ref or (math.isnan(ref) and math.isnan(out[i, j]))


def test_sabr_array_shape_mismatch_is_value_error():
    with pytest.raises(ValueError, match="broadcast"):
        cc.sabr_implied_vol_array(np.ones(3), np.ones(4), 1.0, 0.2, 0.5, 0.0, 0.3)


# --------------------------------------------------------------------------------------------
# sabr_calibrate
# --------------------------------------------------------------------------------------------

SABR_CASES = [  # F, T, alpha, beta, rho, nu
    (0.03, 1.0, 0.02, 0.5, -0.3, 0.4),     # rates, beta 1/2
    (100.0, 0.25, 0.3, 1.0, -0.6, 1.2),    # equity, lognormal beta, strong skew
    (100.0, 2.0, 25.0, 0.0, 0.4, 0.3),     # normal beta, positive skew
    (1.2, 5.0, 0.1, 0.7, 0.0, 0.8),        # long dated, symmetric
    (0.05, 0.1, 0.01, 0.3, 0.9, 2.0),      # short dated, large vol of vol, rho near the bound
]


def quantlib_smile(F, T, alpha, beta, rho, nu, strikes):
    return np.array([ql.sabrVolatility(float(K), F, T, alpha, beta, nu, rho) for K in strikes])


@pytest.mark.parametrize("F,T,alpha,beta,rho,nu", SABR_CASES)
def test_sabr_recovers_quantlib_smile(F, T, alpha, beta, rho, nu):
    strikes = F * np.exp(np.linspace(-0.5, 0.5, 11) * min(1.0, 0.3 * math.sqrt(T) / 0.3))
    vols = quantlib_smile(F, T, alpha, beta, rho, nu, strikes)
    fit = cc.sabr_calibrate(F, strikes, T, vols, beta)   # default start: rho 0, nu 0.5
    assert fit["status"] == "converged"
    assert fit["alpha"] == pytest.approx(alpha, rel=1e-6)
    assert fit["rho"] == pytest.approx(rho, abs=1e-6)
    assert fit["nu"] == pytest.approx(nu, rel=1e-6)
    assert fit["rmse"] < 1e-9
    assert 0 < fit["iterations"] < 200


def test_sabr_weights_ignore_an_outlier_and_x0_is_used():
    F, T, alpha, beta, rho, nu = 100.0, 1.0, 0.25, 1.0, -0.5, 0.7
    strikes = np.linspace(70, 130, 13)
    vols = quantlib_smile(F, T, alpha, beta, rho, nu, strikes)
    vols[3] += 0.05
    weights = np.ones(13)
    weights[3] = 0.0
    fit = cc.sabr_calibrate(F, strikes, T, vols, beta, x0=[0.1, 0.5, 2.0], weights=weights)
    assert (fit["alpha"], fit["rho"], fit["nu"]) == pytest.approx((alpha, rho, nu), rel=1e-6)
    unweighted = cc.sabr_calibrate(F, strikes, T, vols, beta)
    assert unweighted["rmse"] > 1e-3  # the outlier does move the unweighted fit


# Strong negative skews fitted from the flat start rho = 0, nu = 0.5: the first steps point far
# past rho = -1. Projecting only rho onto its bound while alpha and nu took their full steps ended
# these fits on rho = -0.9999 with an RMS error of 1e-3 to 7e-2 (F, T, beta, ATM-ish vol, rho, nu).
STRONG_SKEWS = [
    (1.0, 0.5, 1.0, 0.4728, -0.7607, 0.7006),
    (100.0, 0.1, 0.0, 0.3355, -0.6886, 1.0956),
    (0.03, 0.5, 1.0, 0.2978, -0.8978, 1.1967),
    (1.0, 2.0, 0.5, 0.3087, -0.8554, 1.2031),
]


@pytest.mark.parametrize("F,T,beta,vol,rho,nu", STRONG_SKEWS)
def test_sabr_from_a_flat_start_does_not_stick_on_the_rho_bound(F, T, beta, vol, rho, nu):
    alpha = vol * F ** (1 - beta)
    strikes = F * np.exp(np.linspace(-1.5, 1.5, 13) * vol * math.sqrt(T))
    vols = quantlib_smile(F, T, alpha, beta, rho, nu, strikes)
    fit = cc.sabr_calibrate(F, strikes, T, vols, beta, x0=[vols[6] * F ** (1 - beta), 0.0, 0.5])
    assert (fit["alpha"], fit["rho"], fit["nu"]) == pytest.approx((alpha, rho, nu), rel=1e-6)


def test_sabr_bounds_hold_when_the_smile_wants_more_skew():
    # A skew steeper than any |rho| <= 0.9999 gives: rho ends on its bound, nu at most 100.
    F, T = 100.0, 1.0
    strikes = np.linspace(80, 120, 9)
    vols = 0.2 - 0.8 * np.log(strikes / F)
    fit = cc.sabr_calibrate(F, strikes, T, vols, 1.0)
    assert -0.9999 <= fit["rho"] <= 0.9999 and 0 <= fit["nu"] <= 100 and fit["alpha"] > 0
    # No SABR smile has that skew: the fit says so instead of claiming convergence.
    assert fit["status"] == "poor fit" and np.abs(fit["errors"]).max() > 0.01


def quantlib_fit_rmse(F, T, strikes, vols, beta):
    """RMS error of QuantLib's own SABR fit (SABRInterpolation, beta fixed, Levenberg-Marquardt
    with its 50 random restarts), measured with our formula at QuantLib's parameters."""
    fit = ql.SABRInterpolation(ql.Array(list(map(float, strikes))), ql.Array(list(map(float, vols))),
                               T, F, 0.1, beta, 0.5, 0.0, False, True, False, False, False,
                               ql.EndCriteria(10000, 1000, 1e-15, 1e-15, 1e-15),
                               ql.LevenbergMarquardt(1e-15, 1e-15, 1e-15), 0.002, False, 50)
    model = cc.sabr_implied_vol_array(F, strikes, T, fit.alpha(), beta, fit.rho(), fit.nu())
    return float(np.sqrt(np.mean((model - vols) ** 2)))


# Smiles where one start used to end "converged" far from the optimum (F, T, strikes, alpha,
# beta, rho, nu of the quotes, x0): QuantLib's SABR interpolation test (the fit stopped at
# nu = 1e-7, where rho has no effect: rmse 5e-5); a normal-beta smile with volatilities in the
# hundreds (rho 0.9999, nu 90, rmse 84); starts with alpha on its lower bound (rmse 0.2, the
# step of alpha swamped by nu in the step test) and nu near its upper bound (rmse 0.12).
QL_STRIKES = 0.03 + 0.002 * np.arange(31)
LOW_F_STRIKES = np.geomspace(2e-5, 1e-3, 15)
EQUITY_STRIKES = np.linspace(80.0, 120.0, 9)


def two_sd_strikes(F, T, alpha, beta):
    # Eleven strikes over +-2 standard deviations of the at-the-money volatility.
    return F * np.exp(alpha / F ** (1 - beta) * np.sqrt(T) * np.linspace(-2.0, 2.0, 11))


# Long maturities with strong skew and vol of vol: from rho = 0 the fit settled in a local
# minimum at rho near 0 or +1, missing the smile by 17-30% ("poor fit").
FORMER_POOR_FITS = [(0.19, 5.0, 0.28, -0.84, 1.05), (1.6, 6.0, 0.82, -0.72, 1.75),
                    (65.0, 5.0, 4.3, -0.84, 1.5)]
FORMER_FALSE_CONVERGENCE = [
    (0.039, 1.0, QL_STRIKES, 0.3, 0.6, 0.01, 0.02, None),
    (1e-4, 0.5, LOW_F_STRIKES, 1e-3, 0.0, -0.3, 0.5, None),
    (100.0, 1.0, EQUITY_STRIKES, 2.0, 0.5, -0.3, 0.4, [1e-12, 0.0, 0.5]),
    (100.0, 1.0, EQUITY_STRIKES, 2.0, 0.5, -0.3, 0.4, [2.0, 0.0, 99.0]),
    *[(F, T, two_sd_strikes(F, T, a, 0.5), a, 0.5, rho, nu, None)
      for F, T, a, rho, nu in FORMER_POOR_FITS],
]


@pytest.mark.parametrize("F,T,strikes,alpha,beta,rho,nu,x0", FORMER_FALSE_CONVERGENCE,
                         ids=["quantlib-test", "low-forward-normal", "x0-alpha-floor", "x0-nu-99",
                              "long-skew-1", "long-skew-2", "long-skew-3"])
def test_sabr_reaches_quantlibs_optimum_where_one_start_stalls(F, T, strikes, alpha, beta, rho,
                                                               nu, x0):
    vols = quantlib_smile(F, T, alpha, beta, rho, nu, strikes)
    fit = cc.sabr_calibrate(F, strikes, T, vols, beta, x0=x0)
    assert fit["status"] == "converged"
    assert fit["rmse"] <= max(quantlib_fit_rmse(F, T, strikes, vols, beta), 1e-12 * vols.mean())
    assert (fit["alpha"], fit["rho"], fit["nu"]) == pytest.approx((alpha, rho, nu), rel=1e-5,
                                                                   abs=1e-6)


def test_sabr_with_extreme_volatilities_is_converged_only_at_the_optimum():
    # Volatilities up to 2e5 at a forward of 1e-4 (beta 0): the default start sat on a plateau
    # and reported "converged" at rmse 1e12 after one iteration (QuantLib reaches 0.23).
    vols = quantlib_smile(1e-4, 0.5, 0.01, 0.0, -0.3, 0.5, LOW_F_STRIKES)
    fit = cc.sabr_calibrate(1e-4, LOW_F_STRIKES, 0.5, vols, 0.0)
    assert (fit["status"] != "converged"
            or fit["rmse"] <= quantlib_fit_rmse(1e-4, 0.5, LOW_F_STRIKES, vols, 0.0))


SABR_BAD = [
    (dict(K=[90.0, 100.0], vols=[0.2, 0.2]), "at least 3"),
    (dict(K=[90.0, 100.0, 110.0], vols=[0.2, 0.2]), "same length"),
    (dict(K=[], vols=[]), "at least 3"),
    (dict(vols=[0.2, math.nan, 0.2]), "volatilities"),
    (dict(K=[90.0, -1.0, 110.0]), "strikes"),
    (dict(F=math.nan), "F must"),
    (dict(T=0.0), "T must"),
    (dict(beta=1.5), "beta"),
    (dict(weights=[1.0, 1.0]), "weights"),
    (dict(weights=[0.0, 0.0, 0.0]), "not all be zero"),
    (dict(weights=[1.0, math.inf, 1.0]), "weights"),
    (dict(weights=[1e308, 1e308, 1e308]), "finite sum"),
    (dict(x0=[0.2, 0.0]), "x0"),
    (dict(x0=[0.2, 1.5, 0.3]), "x0"),
    (dict(K=np.ones((3, 1))), "one-dimensional"),
    (dict(max_iterations=0), "max_iterations"),
]


@pytest.mark.parametrize("change,message", SABR_BAD)
def test_sabr_bad_input_is_value_error(change, message):
    args = dict(F=100.0, K=[90.0, 100.0, 110.0], T=1.0, vols=[0.22, 0.2, 0.19], beta=1.0)
    args.update(change)
    with pytest.raises(ValueError, match=message):
        cc.sabr_calibrate(**args)


# --------------------------------------------------------------------------------------------
# heston_calibrate
# --------------------------------------------------------------------------------------------

TODAY = ql.Date(15, 12, 2026)
DAYS = [30, 91, 182, 365, 730, 1461]        # 6 maturities
MONEYNESS = np.linspace(0.7, 1.3, 15)       # 15 strikes


def quantlib_surface(S, r, V0, kappa, theta, sigma, rho, days=DAYS, moneyness=MONEYNESS):
    """Noiseless call prices from QuantLib's analytic engine; the maturities it prices."""
    ql.Settings.instance().evaluationDate = TODAY
    dc = ql.Actual365Fixed()
    rates = ql.YieldTermStructureHandle(ql.FlatForward(TODAY, r, dc, ql.Continuous))
    divs = ql.YieldTermStructureHandle(ql.FlatForward(TODAY, 0.0, dc, ql.Continuous))
    process = ql.HestonProcess(rates, divs, ql.QuoteHandle(ql.SimpleQuote(S)),
                               V0, kappa, theta, sigma, rho)
    engine = ql.AnalyticHestonEngine(ql.HestonModel(process), 1e-12, 1000000)
    K, T, P = [], [], []
    for d in days:
        expiry = TODAY + d
        for m in moneyness:
            option = ql.VanillaOption(ql.PlainVanillaPayoff(ql.Option.Call, float(S * m)),
                                      ql.EuropeanExercise(expiry))
            option.setPricingEngine(engine)
            K.append(S * m)
            T.append(dc.yearFraction(TODAY, expiry))
            P.append(option.NPV())
    return np.array(K), np.array(T), np.array(P)


HESTON_CASES = [  # V0, kappa, theta, sigma, rho
    (0.04, 1.5, 0.06, 0.5, -0.7),
    (0.09, 3.0, 0.04, 0.8, -0.4),     # Feller condition violated
    (0.02, 0.8, 0.09, 0.3, -0.9),
    (0.0625, 5.0, 0.05, 1.2, 0.3),    # large vol of vol, positive correlation
]
FAR_START = [0.2, 4.0, 0.2, 1.5, 0.2]


@pytest.mark.parametrize("params", HESTON_CASES)
def test_heston_recovers_quantlib_surface_from_a_distant_start(params):
    S, r = 100.0, 0.03
    K, T, P = quantlib_surface(S, r, *params)
    fit = cc.heston_calibrate(S, K, T, r, P, x0=FAR_START)
    got = [fit[k] for k in ("V0", "kappa", "theta", "sigma", "rho")]
    assert fit["status"] == "converged"
    assert got == pytest.approx(list(params), rel=1e-4)
    assert fit["rmse"] < 1e-7 * S


def test_heston_default_start_and_weights():
    S, r = 100.0, 0.01
    params = (0.04, 1.5, 0.06, 0.5, -0.7)
    K, T, P = quantlib_surface(S, r, *params)
    P[7] += 1.0                       # a bad quote, given no weight
    w = np.ones_like(P)
    w[7] = 0.0
    fit = cc.heston_calibrate(S, K, T, r, P, weights=w)
    got = [fit[k] for k in ("V0", "kappa", "theta", "sigma", "rho")]
    assert got == pytest.approx(list(params), rel=1e-4)


def test_heston_bounds_are_respected():
    S, r = 100.0, 0.03
    K, T, P = quantlib_surface(S, r, 0.04, 1.5, 0.06, 0.5, -0.7)
    lower = [0.01, 0.1, 0.01, 0.6, -0.5]     # excludes the true sigma and rho
    upper = [0.5, 10.0, 0.5, 2.0, 0.5]
    fit = cc.heston_calibrate(S, K, T, r, P, x0=[0.1, 3.0, 0.1, 1.0, 0.0],
                              bounds=(lower, upper))
    got = [fit[k] for k in ("V0", "kappa", "theta", "sigma", "rho")]
    assert all(lo <= g <= hi for lo, g, hi in zip(lower, got, upper))
    assert got[3] == 0.6 or got[4] == -0.5   # the fit presses against a bound it cannot pass


HESTON_BAD = [
    (dict(K=[]), "same length"),
    (dict(K=[], T=[], prices=[]), "at least 5"),
    (dict(prices=[10.0, 5.0, math.nan, 1.0, 0.5]), "prices"),
    (dict(T=[1.0, 1.0, 0.0, 1.0, 1.0]), "maturities"),
    (dict(K=[80.0, 90.0, 100.0, math.inf, 120.0]), "strikes"),
    (dict(S=-1.0), "S must"),
    (dict(r=math.nan), "r must"),
    (dict(weights=[1.0, 1.0]), "weights"),
    (dict(x0=[0.04, 1.0, 0.04, 0.5]), "x0"),
    (dict(x0=[0.04, 1.0, 0.04, 0.5, -1.0]), "x0"),
    (dict(bounds=([0.0] * 5, [1.0] * 5)), "bounds"),
    (dict(bounds=([0.01] * 4, [1.0] * 4)), "bounds"),
    # One strike beyond the pricer's range used to end "converged" with an rmse of 5.7e18.
    (dict(K=[80.0, 90.0, 100.0, 1e60, 120.0]), r"quote 3 \(K = 1e\+60, T = 1\) lies beyond"),
    (dict(K=[1e-7, 90.0, 100.0, 110.0, 120.0]), r"quote 0 \(K = 1e-07, T = 1\)"),
]


@pytest.mark.parametrize("change,message", HESTON_BAD)
def test_heston_bad_input_is_value_error(change, message):
    args = dict(S=100.0, K=[80.0, 90.0, 100.0, 110.0, 120.0], T=[1.0] * 5, r=0.0,
                prices=[21.0, 12.5, 6.0, 2.2, 0.6])
    args.update(change)
    with pytest.raises(ValueError, match=message):
        cc.heston_calibrate(**args)
