"""Calibration benchmarks: ``heston_calibrate`` against QuantLib's ``HestonModel.calibrate`` with
``LevenbergMarquardt``, and ``sabr_calibrate`` against QuantLib's ``SABRInterpolation``.

Both sides fit the same quotes from the same start with the same (unit) weights and the same
objective: for Heston the absolute price errors of European calls (QuantLib helpers with
``PriceError``, whose market values are the quotes we fit), for SABR the volatility errors
(``vegaWeighted=False``). The quotes are noiseless, made by QuantLib's analytic Heston engine
(adaptive Gauss-Lobatto at 1e-12) and by ``sabrVolatility``; the accuracy column gives the largest
relative parameter error of each side against the parameters the quotes were made with.

Importable (``rows(cc, quick)`` returns rows of ``bench/run.py``'s table) or run on its own:
``python bench/bench_calibration.py [--quick]``.
"""
from __future__ import annotations

import math
import sys
import time

from timing import markdown_table, median_seconds, one_blas_thread

one_blas_thread()

HESTON_NAMES = ("V0", "kappa", "theta", "sigma", "rho")
HESTON_CASES = [  # (label, true parameters)
    ("Feller met", (0.04, 1.5, 0.06, 0.5, -0.7)),
    ("Feller violated", (0.09, 3.0, 0.04, 0.8, -0.4)),
    ("strong skew", (0.02, 0.8, 0.09, 0.3, -0.9)),
]
HESTON_START = (0.2, 4.0, 0.2, 1.5, 0.2)
DAYS = (30, 91, 182, 365, 730, 1461)
MONEYNESS = [0.7 + 0.6 * i / 14 for i in range(15)]
SABR_CASES = [  # (label, F, T, alpha, beta, rho, nu)
    ("equity, beta 1", 100.0, 0.5, 0.25, 1.0, -0.5, 0.8),
    ("rates, beta 0.5", 0.03, 2.0, 0.02, 0.5, -0.3, 0.4),
]
SABR_START = (None, 0.0, 0.5)  # alpha from the quote nearest the money


def fmt_time(s):
    return f"{s * 1e3:.2f} ms" if s >= 1e-3 else f"{s * 1e6:.1f} us"


def timed_pair(ours, theirs, repeats):
    """The row fields of a timed pair: median times of both calls and the ratio peer / ours."""
    ours_s = median_seconds(ours, repeats)
    theirs_s = median_seconds(theirs, repeats)
    return dict(ours=fmt_time(ours_s), theirs=fmt_time(theirs_s), ratio=theirs_s / ours_s)


def max_rel_error(got, truth):
    return max(abs(g - t) / abs(t) for g, t in zip(got, truth))


# ------------------------------------------------------------------------------------------
# Heston
# ------------------------------------------------------------------------------------------

def heston_quotes(cc, ql, S, r, params):
    """QuantLib prices of the surface, and helpers whose market values are those prices (quotes
    below 1e-8 S are left out on both sides)."""
    today = ql.Date(15, 12, 2026)
    ql.Settings.instance().evaluationDate = today
    dc = ql.Actual365Fixed()
    cal = ql.NullCalendar()
    rates = ql.YieldTermStructureHandle(ql.FlatForward(today, r, dc, ql.Continuous))
    divs = ql.YieldTermStructureHandle(ql.FlatForward(today, 0.0, dc, ql.Continuous))
    spot = ql.QuoteHandle(ql.SimpleQuote(S))
    true_process = ql.HestonProcess(rates, divs, spot, *params)
    engine = ql.AnalyticHestonEngine(ql.HestonModel(true_process), 1e-12, 1000000)
    K, T, helpers, prices = [], [], [], []
    for d in DAYS:
        expiry = today + d
        t = dc.yearFraction(today, expiry)
        for m in MONEYNESS:
            strike = S * m
            option = ql.VanillaOption(ql.PlainVanillaPayoff(ql.Option.Call, strike),
                                      ql.EuropeanExercise(expiry))
            option.setPricingEngine(engine)
            price = option.NPV()
            if price < 1e-8 * S:  # no volatility to quote (a market would show no bid)
                continue
            # The Black volatility of that price: the helper's market value is the same price.
            F = S * math.exp(r * t)
            # (from the out-of-the-money side: a deep in-the-money call has no digits to spare)
            if strike < F:
                vol = cc.implied_volatility((price - S) * math.exp(r * t) + strike, F, strike, t,
                                            -1.0)
            else:
                vol = cc.implied_volatility(price * math.exp(r * t), F, strike, t, 1.0)
            helper = ql.HestonModelHelper(ql.Period(d, ql.Days), cal, S, strike,
                                          ql.QuoteHandle(ql.SimpleQuote(vol)),
                                          rates, divs, ql.BlackCalibrationHelper.PriceError)
            # QuantLib's helpers quote the out-of-the-money option (a put below the forward):
            # its call by parity is the quote we fit. A price error is the same for both.
            value = helper.marketValue()
            if strike * math.exp(-r * t) < S:
                value += S - strike * math.exp(-r * t)
            K.append(strike)
            T.append(t)
            helpers.append(helper)
            prices.append(value)
    return K, T, prices, helpers, (rates, divs, spot)


def quantlib_heston_fit(ql, helpers, curves, start):
    rates, divs, spot = curves
    model = ql.HestonModel(ql.HestonProcess(rates, divs, spot, *start))
    engine = ql.AnalyticHestonEngine(model)
    for h in helpers:
        h.setPricingEngine(engine)
    lm = ql.LevenbergMarquardt(1e-8, 1e-8, 1e-8)
    model.calibrate(helpers, lm, ql.EndCriteria(500, 50, 1e-8, 1e-8, 1e-8))
    theta, kappa, sigma, rho, v0 = model.params()
    return (v0, kappa, theta, sigma, rho)


def bench_heston(cc, ql, quick):
    S, r = 100.0, 0.03
    rows = []
    for label, params in (HESTON_CASES[:1] if quick else HESTON_CASES):
        K, T, prices, helpers, curves = heston_quotes(cc, ql, S, r, params)

        def ours():
            return cc.heston_calibrate(S, K, T, r, prices, x0=list(HESTON_START))

        def theirs():
            return quantlib_heston_fit(ql, helpers, curves, HESTON_START)

        fit = ours()
        got = [fit[n] for n in HESTON_NAMES]
        peer = theirs()
        rows.append(dict(
            function="heston_calibrate", peer="QuantLib HestonModel.calibrate(LevenbergMarquardt)",
            case=f"{label}: 15 strikes x 6 maturities, start {HESTON_START}",
            **timed_pair(ours, theirs, 1 if quick else 3), target=5,
            accuracy=f"ours {max_rel_error(got, params):.1e} ({fit['status']}, "
                     f"{fit['iterations']} it.), QuantLib {max_rel_error(peer, params):.1e}"))
    return rows


def seeded_parameters(n, seed=12):
    """Realistic equity-index parameter sets, Feller condition met or not."""
    import random
    rng = random.Random(seed)
    return [(rng.uniform(0.01, 0.16), rng.uniform(0.3, 5.0), rng.uniform(0.01, 0.16),
             rng.uniform(0.1, 1.2), rng.uniform(-0.9, -0.2)) for _ in range(n)]


def bench_heston_grid(cc, ql, n=12, tolerance=1e-4):
    """Both calibrators on n seeded surfaces from the same distant start: how often each
    recovers the parameters to `tolerance` (relative), and the total time."""
    S, r = 100.0, 0.03
    ours_total = theirs_total = 0.0
    ours_ok = theirs_ok = both_ok = 0
    worst_ours_where_peer_ok = 0.0
    for params in seeded_parameters(n):
        K, T, prices, helpers, curves = heston_quotes(cc, ql, S, r, params)
        start = time.perf_counter()
        fit = cc.heston_calibrate(S, K, T, r, prices, x0=list(HESTON_START))
        ours_total += time.perf_counter() - start
        start = time.perf_counter()
        peer = quantlib_heston_fit(ql, helpers, curves, HESTON_START)
        theirs_total += time.perf_counter() - start
        ours_err = max_rel_error([fit[k] for k in HESTON_NAMES], params)
        peer_err = max_rel_error(peer, params)
        ours_ok += ours_err <= tolerance
        theirs_ok += peer_err <= tolerance
        if peer_err <= tolerance:
            both_ok += ours_err <= tolerance
            worst_ours_where_peer_ok = max(worst_ours_where_peer_ok, ours_err)
    return [dict(
        function="heston_calibrate", peer="QuantLib HestonModel.calibrate(LevenbergMarquardt)",
        case=f"{n} seeded surfaces (V0, theta in [0.01, 0.16], kappa in [0.3, 5], sigma in "
             f"[0.1, 1.2], rho in [-0.9, -0.2]), 15 x 6 quotes, start {HESTON_START}; total time",
        ours=fmt_time(ours_total), theirs=fmt_time(theirs_total), ratio=theirs_total / ours_total,
        target=5,
        accuracy=f"recovered to {tolerance:g}: ours {ours_ok}/{n}, QuantLib {theirs_ok}/{n}; "
                 f"where QuantLib recovers, ours does in {both_ok}/{theirs_ok} "
                 f"(worst {worst_ours_where_peer_ok:.1e})")]


def bench_heston_dax(cc, ql, quick):
    """Implied-volatility errors, QuantLib's default for HestonModelHelper, on the DAX surface of
    QuantLib's Heston tests: QuantLib as its test calibrates (Gauss-Laguerre 64, the same start),
    ours with objective="implied_vol" and bounds that admit the optimum (sigma = 3.36)."""
    import numpy as np
    from dax_surface import BOUNDS, SPOT, START, dax_quotes
    helpers, curve, dividend, K, T, r, P, flag = dax_quotes(ql)

    def ours():
        return cc.heston_calibrate(SPOT, K, T, r, P, x0=list(START), bounds=BOUNDS, flag=flag,
                                   objective="implied_vol")

    def theirs():
        v0, kappa, theta, sigma, rho = START
        model = ql.HestonModel(ql.HestonProcess(curve, dividend, ql.QuoteHandle(
            ql.SimpleQuote(SPOT)), v0, kappa, theta, sigma, rho))
        engine = ql.AnalyticHestonEngine(model, 64)
        for h in helpers:
            h.setPricingEngine(engine)
        model.calibrate(helpers, ql.LevenbergMarquardt(1e-8, 1e-8, 1e-8),
                        ql.EndCriteria(400, 40, 1e-8, 1e-8, 1e-8))
        return sum((100 * h.calibrationError()) ** 2 for h in helpers)

    fit = ours()
    ours_sse = float(np.sum((100 * np.asarray(fit["iv_errors"])) ** 2))
    peer_sse = theirs()
    return [dict(
        function="heston_calibrate", peer="QuantLib HestonModel.calibrate (ImpliedVolError helpers)",
        case="DAX surface of QuantLib's tests: 13 strikes x 8 maturities, objective=\"implied_vol\"",
        **timed_pair(ours, theirs, 1 if quick else 3), target=3,
        accuracy=f"SSE (vol %) ours {ours_sse:.4f} ({fit['status']}, {fit['iterations']} it.), "
                 f"QuantLib {peer_sse:.4f}")]


# ------------------------------------------------------------------------------------------
# SABR
# ------------------------------------------------------------------------------------------

def bench_sabr(cc, ql, quick):
    rows = []
    for label, F, T, alpha, beta, rho, nu in SABR_CASES:
        strikes = [F * math.exp(0.4 * math.sqrt(T) * (i - 7) / 7) for i in range(15)]
        vols = [ql.sabrVolatility(K, F, T, alpha, beta, nu, rho) for K in strikes]
        atm = min(range(15), key=lambda i: abs(math.log(strikes[i] / F)))
        start = (vols[atm] * F ** (1 - beta), SABR_START[1], SABR_START[2])

        def ours():
            return cc.sabr_calibrate(F, strikes, T, vols, beta, x0=list(start))

        def theirs():
            interp = ql.SABRInterpolation(strikes, vols, T, F, start[0], beta, start[2], start[1],
                                          False, True, False, False, False)
            return interp

        fit = ours()
        interp = theirs()
        peer = (interp.alpha(), interp.rho(), interp.nu())
        rows.append(dict(
            function="sabr_calibrate", peer="QuantLib SABRInterpolation (vegaWeighted=False)",
            case=f"{label}: 15 strikes, start rho 0, nu 0.5",
            **timed_pair(ours, theirs, 5 if quick else 30), target=2,
            accuracy=f"ours {max_rel_error((fit['alpha'], fit['rho'], fit['nu']), (alpha, rho, nu)):.1e}"
                     f" ({fit['status']}), QuantLib {max_rel_error(peer, (alpha, rho, nu)):.1e}"))
    return rows


def rows(cc, quick=False):
    """Rows in the format of bench/run.py's table."""
    import QuantLib as ql
    out = []
    measured = (bench_sabr(cc, ql, quick) + bench_heston(cc, ql, quick)
                + bench_heston_dax(cc, ql, quick))
    if not quick:
        measured += bench_heston_grid(cc, ql)
    for r in measured:
        met = "met" if r["ratio"] >= r["target"] else f"missed ({r['target'] / r['ratio']:.2f}x short)"
        out.append({"function": r["function"], "peer": r["peer"], "case": r["case"],
                    "ours": r["ours"], "peer time": r["theirs"],
                    "peer / ours": f"{r['ratio']:.1f}x", "target": f">= {r['target']}x",
                    "met": met, "accuracy": r["accuracy"]})
    return out


if __name__ == "__main__":
    import _cpp_core
    table = rows(_cpp_core, "--quick" in sys.argv)
    columns = ("function", "peer", "case", "ours", "peer time", "peer / ours", "target", "met",
               "accuracy")
    print(markdown_table(table, columns))
