"""Heston calls and puts with a dividend yield, and the Heston calibration on such quotes.

Oracles: QuantLib's AnalyticHestonEngine with flat rate and dividend curves, in two
configurations (adaptive Gauss-Lobatto at relative tolerance 1e-12, which misses on some short
maturities and small vols of variance, and Andersen and Lake's optimal control variate with
192-point Gauss-Laguerre), ours to agree with one of them to 1e-8 S (it agrees with the second
to 4e-12 S over the samples); QuantLib's HestonModelHelper on the DAX surface of QuantLib's own Heston tests (A. Sepp's data),
whose implied-volatility calibration reaches an SSE of 177.2.
"""
import math

import numpy as np
import pytest

import _cpp_core
import cpp_core

ql = pytest.importorskip("QuantLib")

S = 100.0
ABS_TOL = 1e-8 * S
TODAY = ql.Date(15, 12, 2026)
DC = ql.Actual365Fixed()


def flat(rate):
    return ql.YieldTermStructureHandle(ql.FlatForward(TODAY, rate, DC, ql.Continuous))


def quantlib_engine(r, q, V0, kappa, theta, sigma, rho, control_variate=False):
    ql.Settings.instance().evaluationDate = TODAY
    process = ql.HestonProcess(flat(r), flat(q), ql.QuoteHandle(ql.SimpleQuote(S)),
                               V0, kappa, theta, sigma, rho)
    model = ql.HestonModel(process)
    if control_variate:
        return ql.AnalyticHestonEngine(model, ql.AnalyticHestonEngine.OptimalCV,
                                       ql.FourierIntegration.gaussLaguerre(192), 1e-12)
    return ql.AnalyticHestonEngine(model, 1e-12, 1_000_000)


def quantlib_price(engine, K, days, put):
    option = ql.VanillaOption(ql.PlainVanillaPayoff(ql.Option.Put if put else ql.Option.Call, K),
                              ql.EuropeanExercise(TODAY + days))
    option.setPricingEngine(engine)
    return option.NPV()


def box_samples():
    """Parameter sets over the pricer's documented box, dividend yields in [-0.05, 0.15], strikes
    in [1/4, 4] times the dividend-discounted spot."""
    rng = np.random.default_rng(2112)
    log_u = lambda lo, hi: math.exp(rng.uniform(math.log(lo), math.log(hi)))  # noqa: E731
    cases = []
    for i in range(40):
        days = int(rng.integers(1, 8)) if i % 8 == 0 else int(round(log_u(1, 30 * 365)))
        c = dict(days=days, r=rng.uniform(-0.02, 0.15), q=rng.uniform(-0.05, 0.15),
                 V0=log_u(1e-4, 1.0), kappa=log_u(0.01, 20), theta=log_u(1e-4, 1.0),
                 sigma=log_u(0.01, 3.0), rho=rng.uniform(-0.99, 0.99))
        c["K"] = S * math.exp(-c["q"] * days / 365) * log_u(0.25, 4.0)
        cases.append(pytest.param(c, id=f"box-{i}"))
    return cases


@pytest.mark.parametrize("c", box_samples())
def test_calls_and_puts_with_dividends_match_quantlib(c):
    params = (c["V0"], c["kappa"], c["theta"], c["sigma"], c["rho"])
    T = c["days"] / 365.0
    engines = [quantlib_engine(c["r"], c["q"], *params, control_variate=cv) for cv in (0, 1)]
    for put in (False, True):
        ours = _cpp_core.heston_price(S, c["K"], T, c["r"], c["q"], *params, -1.0 if put else 1.0)
        references = []
        for engine in engines:
            try:
                references.append(quantlib_price(engine, c["K"], c["days"], put))
            except RuntimeError:  # the adaptive rule gives up on some short-dated cases
                pass
        assert min(abs(ours - ref) for ref in references) <= ABS_TOL, (put, ours, references)


def test_array_form_broadcasts_per_quote_carry_and_equals_the_scalar_functions():
    K = np.array([[60.0], [100.0], [150.0], [500.0]])       # 500: beyond the shared rule
    T = np.array([0.1, 1.0, 3.0])
    r = np.array([0.01, 0.03, 0.05])
    q = np.array([0.0, 0.02, -0.01])
    flag = np.array([[1.0], [-1.0], [1.0], [-1.0]])
    p = (0.04, 1.5, 0.06, 0.8, -0.6)
    out = _cpp_core.heston_price_array(S, K, T, r, q, *p, flag)
    assert out.shape == (4, 3)
    for i in range(4):
        for j in range(3):
            assert out[i, j] == _cpp_core.heston_price(S, K[i, 0], T[j], r[j], q[j], *p,
                                                       flag[i, 0])
    # Without a dividend the call is the historical pricer's, bit for bit.
    assert _cpp_core.heston_price(S, 90.0, 0.5, 0.03, 0.0, *p) == \
        _cpp_core.heston_call_price(S, 90.0, 0.5, 0.03, *p)
    # The public functions: flags by name, pandas in and out.
    pd = pytest.importorskip("pandas")
    strikes = pd.Series([80.0, 100.0, 120.0], index=["a", "b", "c"])
    got = cpp_core.heston_price(S, strikes, 1.0, 0.03, *p, q=0.02, flag=["put", "call", "call"])
    assert list(got.index) == ["a", "b", "c"]
    assert got["a"] == _cpp_core.heston_price(S, 80.0, 1.0, 0.03, 0.02, *p, -1.0)
    assert cpp_core.heston_call_price(S, 90.0, 1.0, 0.03, *p, q=0.02) == \
        _cpp_core.heston_price(S, 90.0, 1.0, 0.03, 0.02, *p, 1.0)


@pytest.mark.parametrize("flag, expected", [(1.0, 5.0), (-1.0, 0.0)])
def test_expiry_gives_the_payoff_and_bad_inputs_give_nan(flag, expected):
    p = (0.04, 1.5, 0.06, 0.8, -0.6)
    assert _cpp_core.heston_price(S, 95.0, 0.0, 0.03, 0.02, *p, flag) == expected
    for bad in (dict(q=math.inf), dict(q=math.nan), dict(K=0.0), dict(T=-1.0)):
        args = dict(S=S, K=95.0, T=1.0, r=0.03, q=0.02)
        args.update(bad)
        assert math.isnan(_cpp_core.heston_price(**args, V0=0.04, kappa=1.5, theta=0.06,
                                                 sigma=0.8, rho=-0.6, flag=flag))


# --------------------------------------------------------------------------------------------
# Calibration
# --------------------------------------------------------------------------------------------

def dividend_surface(r, q, params, days=(30, 91, 182, 365, 730), moneyness=np.linspace(0.7, 1.3, 9)):
    """QuantLib prices of out-of-the-money puts and calls (puts below the forward)."""
    engine = quantlib_engine(r, q, *params, control_variate=True)
    K, T, P, flag = [], [], [], []
    for d in days:
        forward = S * math.exp((r - q) * d / 365)
        for m in moneyness:
            put = S * m < forward
            K.append(S * m)
            T.append(DC.yearFraction(TODAY, TODAY + d))
            P.append(quantlib_price(engine, S * m, d, put))
            flag.append("put" if put else "call")
    return np.array(K), np.array(T), np.array(P), np.array(flag)


NAMES = ("V0", "kappa", "theta", "sigma", "rho")
FAR_START = [0.2, 4.0, 0.2, 1.5, 0.2]


@pytest.mark.parametrize("objective", ["price", "implied_vol"])
@pytest.mark.parametrize("r, q, params", [
    (0.03, 0.015, (0.04, 1.5, 0.06, 0.5, -0.7)),
    (0.05, 0.08, (0.09, 3.0, 0.04, 0.8, -0.4)),     # q above r: forward below spot
    (-0.01, 0.0, (0.0625, 5.0, 0.05, 1.2, 0.3)),
])
def test_calibration_recovers_parameters_from_dividend_calls_and_puts(r, q, params, objective):
    K, T, P, flag = dividend_surface(r, q, params)
    fit = cpp_core.heston_calibrate(S, K, T, r, P, q=q, flag=flag, objective=objective,
                                    x0=FAR_START)
    assert fit.status == "converged"
    assert [getattr(fit, n) for n in NAMES] == pytest.approx(list(params), rel=1e-4)
    assert np.max(np.abs(fit.errors)) < 1e-7 * S
    # (The 30-day 130 call is worth 6e-9: its volatility carries the prices' last digits.)
    assert np.max(np.abs(fit.iv_errors)) < 1e-5
    assert fit.model_values == pytest.approx(P, abs=1e-7 * S)


def test_per_quote_rates_and_yields():
    # Each maturity with its own rate and yield, as read off curves.
    params = (0.04, 1.5, 0.06, 0.5, -0.7)
    K, T, P, flag, r, q = [], [], [], [], [], []
    for days, rate, div in ((60, 0.02, 0.01), (180, 0.025, 0.018), (540, 0.035, 0.022)):
        k, t, p, f = dividend_surface(rate, div, params, days=(days,))
        K += list(k)
        T += list(t)
        P += list(p)
        flag += list(f)
        r += [rate] * len(k)
        q += [div] * len(k)
    fit = cpp_core.heston_calibrate(S, K, T, r, P, q=q, flag=flag)
    assert [getattr(fit, n) for n in NAMES] == pytest.approx(list(params), rel=1e-4)
    # The core takes the same quotes as arrays, the flags as an array of strings.
    raw = _cpp_core.heston_calibrate(S, np.array(K), np.array(T), np.array(r), np.array(P),
                                     q=np.array(q), flag=np.array(flag))
    assert [raw[n] for n in NAMES] == [getattr(fit, n) for n in NAMES]


def test_held_parameters_stay_and_the_rest_fit():
    params = (0.04, 1.5, 0.06, 0.5, -0.7)
    K, T, P, flag = dividend_surface(0.03, 0.02, params)
    # Held at the truth: the others are recovered.
    fit = cpp_core.heston_calibrate(S, K, T, 0.03, P, q=0.02, flag=flag,
                                    fixed={"kappa": 1.5, "rho": -0.7}, x0=FAR_START)
    assert (fit.kappa, fit.rho) == (1.5, -0.7)
    assert [fit.V0, fit.theta, fit.sigma] == pytest.approx([0.04, 0.06, 0.5], rel=1e-5)
    # Held away from the truth, by name at the x0 value: the fit is worse but the value stays.
    start = [0.05, 4.0, 0.05, 0.6, -0.5]
    fit = cpp_core.heston_calibrate(S, K, T, 0.03, P, q=0.02, flag=flag,
                                    fixed=["kappa"], x0=start)
    assert fit.kappa == 4.0 and fit.price_rmse > 1e-4
    # All five held: no iteration, the per-quote values are the pricer's at those parameters.
    fit = cpp_core.heston_calibrate(S, K, T, 0.03, P, q=0.02, flag=flag, fixed=list(NAMES),
                                    x0=start)
    assert fit.iterations == 0 and [getattr(fit, n) for n in NAMES] == start
    expected = cpp_core.heston_price(S, K, T, 0.03, *start, q=0.02, flag=flag)
    assert fit.model_values == pytest.approx(expected, rel=1e-12, abs=1e-14)


def dax_quotes():
    """The DAX surface of QuantLib's Heston tests: 13 strikes x 8 maturities of Black
    volatilities, a zero-rate curve, no dividend; each quote an out-of-the-money option as
    HestonModelHelper makes it."""
    settlement = ql.Date(5, ql.July, 2002)
    ql.Settings.instance().evaluationDate = settlement
    cal = ql.TARGET()
    days = [13, 41, 75, 165, 256, 345, 524, 703]
    zero = [0.0357, 0.0349, 0.0341, 0.0355, 0.0359, 0.0368, 0.0386, 0.0401]
    curve = ql.YieldTermStructureHandle(ql.ZeroCurve(
        [settlement] + [settlement + d for d in days], [0.0357] + zero, DC))
    no_dividend = ql.YieldTermStructureHandle(ql.FlatForward(settlement, 0.0, DC))
    vols = np.array([
        0.6625, 0.4875, 0.4204, 0.3667, 0.3431, 0.3267, 0.3121, 0.3121,
        0.6007, 0.4543, 0.3967, 0.3511, 0.3279, 0.3154, 0.2984, 0.2921,
        0.5084, 0.4221, 0.3718, 0.3327, 0.3155, 0.3027, 0.2919, 0.2889,
        0.4541, 0.3869, 0.3492, 0.3149, 0.2963, 0.2926, 0.2819, 0.2800,
        0.4060, 0.3607, 0.3330, 0.2999, 0.2887, 0.2811, 0.2751, 0.2775,
        0.3726, 0.3396, 0.3108, 0.2781, 0.2788, 0.2722, 0.2661, 0.2686,
        0.3550, 0.3277, 0.3012, 0.2781, 0.2781, 0.2661, 0.2661, 0.2681,
        0.3428, 0.3209, 0.2958, 0.2740, 0.2688, 0.2627, 0.2580, 0.2620,
        0.3302, 0.3062, 0.2799, 0.2631, 0.2573, 0.2533, 0.2504, 0.2544,
        0.3343, 0.2959, 0.2705, 0.2540, 0.2504, 0.2464, 0.2448, 0.2462,
        0.3460, 0.2845, 0.2624, 0.2463, 0.2425, 0.2385, 0.2373, 0.2422,
        0.3857, 0.2860, 0.2578, 0.2399, 0.2357, 0.2327, 0.2312, 0.2351,
        0.3976, 0.2860, 0.2607, 0.2356, 0.2297, 0.2268, 0.2241, 0.2320])
    s0 = 4468.17
    strikes = [3400, 3600, 3800, 4000, 4200, 4400, 4500, 4600, 4800, 5000, 5200, 5400, 5600]
    helpers, K, T, r, P, flag = [], [], [], [], [], []
    for i, strike in enumerate(strikes):
        for j, d in enumerate(days):
            period = ql.Period(int((d + 3) / 7.0), ql.Weeks)
            helper = ql.HestonModelHelper(period, cal, s0, strike,
                                          ql.QuoteHandle(ql.SimpleQuote(vols[8 * i + j])),
                                          curve, no_dividend,
                                          ql.BlackCalibrationHelper.ImpliedVolError)
            tau = DC.yearFraction(settlement, cal.advance(settlement, period))
            discount = curve.discount(tau)
            helpers.append(helper)
            K.append(strike)
            T.append(tau)
            r.append(-math.log(discount) / tau)
            P.append(helper.marketValue())
            flag.append(1.0 if strike * discount >= s0 else -1.0)
    return s0, curve, no_dividend, helpers, *map(np.array, (K, T, r, P, flag))


def test_implied_vol_objective_reaches_quantlibs_optimum_on_the_dax_surface():
    s0, curve, no_dividend, helpers, K, T, r, P, flag = dax_quotes()
    # QuantLib's optimum has sigma = 3.36, past the default bound of 3.
    bounds = ([1e-4, 0.01, 1e-4, 0.01, -0.99], [1.0, 20.0, 1.0, 5.0, 0.99])
    fit = cpp_core.heston_calibrate(s0, K, T, r, P, flag=flag, objective="implied_vol",
                                    x0=[0.1, 1.0, 0.1, 0.5, -0.5], bounds=bounds)
    assert fit.status == "converged"
    assert np.sum((100 * fit.iv_errors) ** 2) == pytest.approx(177.2, abs=0.1)
    # Our per-quote volatility errors are QuantLib's calibration errors at our parameters.
    model = ql.HestonModel(ql.HestonProcess(curve, no_dividend, ql.QuoteHandle(
        ql.SimpleQuote(s0)), fit.V0, fit.kappa, fit.theta, fit.sigma, fit.rho))
    engine = ql.AnalyticHestonEngine(model, 1e-12, 1_000_000)
    for h in helpers:
        h.setPricingEngine(engine)
    ql_errors = np.array([h.calibrationError() for h in helpers])
    assert fit.iv_errors == pytest.approx(ql_errors, abs=1e-8)
    # The default (price) objective weighs the expensive quotes: a worse volatility fit.
    by_price = cpp_core.heston_calibrate(s0, K, T, r, P, flag=flag, bounds=bounds)
    assert by_price.iv_rmse > fit.iv_rmse


@pytest.mark.parametrize("mistake", ["dividend ignored", "maturities in tenths"])
def test_a_fit_that_cannot_match_says_so(mistake):
    params = (0.04, 2.0, 0.05, 0.5, -0.6)
    K, T, P, flag = dividend_surface(0.03, 0.05, params)
    q = 0.0 if mistake == "dividend ignored" else 0.05
    T = T / 10 if mistake == "maturities in tenths" else T
    fit = cpp_core.heston_calibrate(S, K, T, 0.03, P, q=q, flag=flag)
    assert fit.status == "poor fit"
    assert fit.iv_rmse > 0.02


GOOD = dict(S=100.0, K=[80.0, 90.0, 100.0, 110.0, 120.0], T=[0.5] * 5, r=0.03,
            prices=[21.5, 12.9, 6.3, 2.4, 0.7])
BAD = [
    (dict(T=[182.5] * 5), r"T\[0\] = 182.5 is above 100 years.*days were probably meant"),
    (dict(prices=[21.5, 12.9, 6.3, 2.4, 100.5]), r"quote 4 \(K = 120.*outside the no-arbitrage"),
    (dict(prices=[19.0, 12.9, 6.3, 2.4, 0.7]), r"quote 0 \(K = 80, T = 0.5, call price 19\)"),
    (dict(q=0.5, prices=[1.0, 2.0, 3.0, 4.0, 80.0]), r"quote 4 .*outside"),    # call > S e^{-qT}
    (dict(flag="put"), r"quote 3 .*put price 2.4\).*outside"),                 # put < intrinsic
    (dict(objective="implied_vol", prices=[21.5, 12.9, 6.3, 2.4, 0.0]), "no implied volatility"),
    (dict(objective="vol"), "objective must be 'price' or 'implied_vol'"),
    (dict(fixed={"lambda": 1.0}), "unknown parameter 'lambda'"),
    (dict(fixed={"rho": -1.5}), r"fixed rho = -1.5 must .* bounds"),
    (dict(fixed=["kappa"]), "give x0 too"),
    (dict(r=[0.03, 0.03]), "r must be a number or hold one value per quote"),
    (dict(q=[0.01] * 4), "q must be"),
    (dict(q=math.nan), "q must be finite"),
    (dict(flag="straddle"), "flag must be"),
]


@pytest.mark.parametrize("change, message", BAD)
def test_calibration_refuses_nonsense(change, message):
    args = dict(GOOD)
    args.update(change)
    with pytest.raises(ValueError, match=message):
        _cpp_core.heston_calibrate(**args)
    with pytest.raises(ValueError, match=message):
        cpp_core.heston_calibrate(**args)
