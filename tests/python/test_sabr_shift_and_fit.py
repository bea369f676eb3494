"""Shifted SABR against QuantLib's shiftedSabrVolatility, and the smile fit's shift, fixed
parameters, vega weights, per-quote errors and refusals of nonsense."""
import math

import numpy as np
import pytest
import QuantLib as ql

import _cpp_core as cc
import cpp_core

# Negative-rate smiles (EUR swaptions of 2020: forwards below zero, shift 3%) and a positive one
# with a small shift: F, T, alpha, beta, rho, nu, shift.
SHIFTED_SMILES = [
    (-0.004, 0.5, 0.02, 0.5, -0.2, 0.45, 0.03),
    (-0.0025, 5.0, 0.006, 0.0, 0.3, 0.25, 0.03),
    (0.001, 10.0, 0.05, 0.8, -0.5, 0.6, 0.02),
    (0.025, 2.0, 0.045, 0.6, 0.1, 0.9, 0.005),
]


def strikes_around(F, shift, T):
    # Log-moneyness of the shifted strikes up to 1.5 total volatilities, away from the money
    # (within |ln((K+s)/(F+s))| < 0.03 both formulas lose digits to the log of z/x(z)).
    x = np.r_[np.linspace(-1.2, -0.03, 8), np.linspace(0.03, 1.2, 8)] * min(1.0, math.sqrt(T))
    return (F + shift) * np.exp(x) - shift


@pytest.mark.parametrize("F,T,alpha,beta,rho,nu,shift", SHIFTED_SMILES)
def test_shifted_sabr_equals_quantlib(F, T, alpha, beta, rho, nu, shift):
    K = strikes_around(F, shift, T)
    ours = cc.sabr_implied_vol_array(F, K, T, alpha, beta, rho, nu, shift)
    theirs = np.array([ql.shiftedSabrVolatility(k, F, T, alpha, beta, nu, rho, shift) for k in K])
    np.testing.assert_allclose(ours, theirs, rtol=1e-14, atol=0)
    # The scalar core, keyword or positional, and the public function give the same numbers.
    assert [cc.sabr_implied_vol_hagan(F, k, T, alpha, beta, rho, nu, shift=shift) for k in K] \
        == list(ours)
    assert list(cpp_core.sabr_implied_vol(F, K, T, alpha, beta, rho, nu, shift=shift)) == list(ours)


def test_zero_shift_is_the_unshifted_formula_and_shifted_forwards_must_be_positive():
    args = (0.03, 0.025, 2.0, 0.03, 0.5, -0.2, 0.5)
    assert cc.sabr_implied_vol_hagan(*args, 0.0) == cc.sabr_implied_vol_hagan(*args)
    # Below -shift the formula's rejection value 0.0 applies, as without a shift below zero.
    assert cc.sabr_implied_vol_hagan(-0.04, 0.01, 1.0, 0.02, 0.5, 0.0, 0.3, 0.03) == 0.0
    assert cc.sabr_implied_vol_hagan(0.01, -0.031, 1.0, 0.02, 0.5, 0.0, 0.3, 0.03) == 0.0


@pytest.mark.parametrize("F,T,alpha,beta,rho,nu,shift", SHIFTED_SMILES)
def test_fit_recovers_a_negative_rate_smile(F, T, alpha, beta, rho, nu, shift):
    K = strikes_around(F, shift, T)
    vols = np.array([ql.shiftedSabrVolatility(k, F, T, alpha, beta, nu, rho, shift) for k in K])
    fit = cpp_core.sabr_calibrate(F, K, T, vols, beta, shift=shift)
    assert fit.status == "converged" and fit.shift == shift
    assert (fit.alpha, fit.rho, fit.nu) == pytest.approx((alpha, rho, nu), rel=1e-6, abs=1e-8)
    # Per-quote results: the fitted smile at each strike, and model minus market.
    np.testing.assert_array_equal(
        fit.model_values, cpp_core.sabr_implied_vol(F, K, T, **fit.params))
    np.testing.assert_array_equal(fit.errors, fit.model_values - vols)
    assert np.abs(fit.errors).max() < 1e-9


def noisy_smile():
    F, T, beta = 100.0, 1.0, 1.0
    K = np.linspace(60.0, 150.0, 15)
    vols = cc.sabr_implied_vol_array(F, K, T, 0.22, beta, -0.4, 0.8)
    vols = vols + 0.004 * np.sin(np.arange(15) * 1.7)  # quote noise of 0.4 vol points
    return F, K, T, vols, beta


def test_fixed_parameters_stay_put_and_the_rest_is_fitted():
    F, K, T, vols, beta = noisy_smile()
    free = cpp_core.sabr_calibrate(F, K, T, vols, beta)
    held = cpp_core.sabr_calibrate(F, K, T, vols, beta, fixed={"rho": -0.3})
    assert held.rho == -0.3 and held.rmse > free.rmse
    # Held 0.1 away from the smile's own rho the fit misses by 0.9 vol points: a poor fit.
    assert free.status == "converged" and held.status == "poor fit"
    # From another start (whose rho is ignored) the held fit finds the same alpha and nu.
    again = cpp_core.sabr_calibrate(F, K, T, vols, beta, x0=[0.3, 0.0, 0.3], fixed={"rho": -0.3})
    assert (again.alpha, again.nu) == pytest.approx((held.alpha, held.nu), rel=1e-7)
    everything = cpp_core.sabr_calibrate(F, K, T, vols, beta,
                                         fixed=dict(alpha=0.2, rho=-0.3, nu=0.7))
    assert (everything.alpha, everything.rho, everything.nu, everything.iterations) == \
        (0.2, -0.3, 0.7, 0)
    expected = np.sqrt(np.mean((cc.sabr_implied_vol_array(F, K, T, 0.2, beta, -0.3, 0.7)
                                - vols) ** 2))
    assert everything.rmse == pytest.approx(expected, rel=1e-12)


def test_vega_weights_are_quantlibs_normalised_black_vegas():
    F, K, T, vols, beta = noisy_smile()
    vega_fit = cpp_core.sabr_calibrate(F, K, T, vols, beta, vega_weighted=True)
    vega = cpp_core.black_vega(F, K, vols, T)
    explicit = cpp_core.sabr_calibrate(F, K, T, vols, beta, weights=vega / vega.sum())
    plain = cpp_core.sabr_calibrate(F, K, T, vols, beta)
    assert (vega_fit.alpha, vega_fit.rho, vega_fit.nu) == pytest.approx(
        (explicit.alpha, explicit.rho, explicit.nu), rel=1e-9)
    assert abs(vega_fit.nu - plain.nu) > 1e-3  # the wings count less: a different optimum
    # The same objective as QuantLib's vega-weighted SABR interpolation, so the same optimum.
    interp = ql.SABRInterpolation(list(K), list(vols), T, F, 0.2, beta, 0.5, -0.3,
                                  False, True, False, False, True)
    assert (interp.alpha(), interp.rho(), interp.nu()) == pytest.approx(
        (vega_fit.alpha, vega_fit.rho, vega_fit.nu), rel=2e-3)


@pytest.mark.parametrize("change, message", [
    (dict(vols=[25.0, 20.0, 18.0]), "percentages"),
    (dict(K=[90.0, -1.0, 110.0]), r"K\[1\] = -1"),
    (dict(vols=[0.22, 0.2, math.nan]), r"vols\[2\] = nan"),
    (dict(F=-0.01, K=[-0.01, 0.0, 0.01], vols=[0.3, 0.25, 0.2], shift=0.005), "F \\+ shift"),
    (dict(F=0.0, K=[-0.01, -0.02, 0.01], vols=[0.3, 0.25, 0.2], shift=0.015),
     r"after the shift: K\[1\] = -0.02"),
    (dict(fixed={"beta": 0.5}), "unknown parameter 'beta'"),
    (dict(fixed={"rho": 1.5}), "fixed rho = 1.5 is outside"),
    (dict(fixed={"rho": math.nan}), "NaN"),
    (dict(fixed={"alpha": 0.2, "rho": 0.0}, K=[100.0], vols=[0.2]), None),  # one free, one quote
])
def test_sabr_fit_refuses_nonsense_naming_it(change, message):
    args = dict(F=100.0, K=[90.0, 100.0, 110.0], T=1.0, vols=[0.25, 0.2, 0.18], beta=1.0)
    args.update(change)
    if message is None:
        assert cc.sabr_calibrate(**args)["status"] in ("converged", "poor fit")
        return
    with pytest.raises(ValueError, match=message):
        cc.sabr_calibrate(**args)


def test_large_vols_of_near_zero_rates_are_not_mistaken_for_percentages():
    # A 5bp forward has Black volatilities of several hundred percent; they are decimals.
    F, T, beta = 0.0005, 1.0, 0.5
    K = np.array([0.0003, 0.0004, 0.0005, 0.0007, 0.001])
    vols = cc.sabr_implied_vol_array(F, K, T, 0.15, beta, 0.2, 0.6)
    assert vols.min() > 5
    fit = cc.sabr_calibrate(F, K, T, vols, beta)
    assert fit["status"] == "converged" and fit["rho"] == pytest.approx(0.2, rel=1e-6)
