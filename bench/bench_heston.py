"""Heston rows of the benchmark table (called by bench/run.py).

Per price, from Python, on the same calls: ``heston_call_price`` (one call per price) and
``heston_call_price_array`` (one call per parameter set: all strikes and maturities broadcast)
against QuantLib's ``AnalyticHestonEngine`` with its default integration (each instrument priced
once, so every call runs the engine), and a NumPy pricer that evaluates the characteristic
function once per node for a whole strike slice (Lewis's integral on a fixed uniform grid). The
accuracy column gives each side's largest absolute error, at S = 100, against QuantLib's engine
with adaptive Gauss-Lobatto at relative tolerance 1e-12 on the same rows.
"""
from __future__ import annotations

import math

import numpy as np

S, R = 100.0, 0.03
PARAMETER_SETS = [(0.04, 2.0, 0.04, 0.3, -0.7), (0.09, 1.5, 0.06, 0.6, -0.5),
                  (0.02, 3.0, 0.03, 0.2, -0.3)]
DAYS = (91, 365, 1095)


def _ql_setup():
    import QuantLib as ql
    today = ql.Date(15, ql.January, 2025)
    ql.Settings.instance().evaluationDate = today
    return ql, today, ql.Actual365Fixed()


def _ql_engine(ql, today, dc, params, lobatto):
    V0, kappa, theta, sigma, rho = params
    process = ql.HestonProcess(ql.YieldTermStructureHandle(ql.FlatForward(today, R, dc)),
                               ql.YieldTermStructureHandle(ql.FlatForward(today, 0.0, dc)),
                               ql.QuoteHandle(ql.SimpleQuote(S)), V0, kappa, theta, sigma, rho)
    model = ql.HestonModel(process)
    if lobatto:
        return ql.AnalyticHestonEngine(model, 1e-12, 1_000_000)
    return ql.AnalyticHestonEngine(model)


def _ql_options(ql, today, engine, day, strikes):
    exercise = ql.EuropeanExercise(today + day)
    options = [ql.VanillaOption(ql.PlainVanillaPayoff(ql.Option.Call, float(K)), exercise)
               for K in strikes]
    for o in options:
        o.setPricingEngine(engine)
    return options


Q = 0.02  # dividend yield of the carry rows


def _ql_carry_engine(ql, today, dc, params, control_variate):
    """QuantLib's analytic engine with flat rate and dividend curves: its default integration, or
    Andersen and Lake's optimal control variate with 192-point Gauss-Laguerre (the reference)."""
    process = ql.HestonProcess(ql.YieldTermStructureHandle(ql.FlatForward(today, R, dc)),
                               ql.YieldTermStructureHandle(ql.FlatForward(today, Q, dc)),
                               ql.QuoteHandle(ql.SimpleQuote(S)), *params)
    model = ql.HestonModel(process)
    if control_variate:
        return ql.AnalyticHestonEngine(model, ql.AnalyticHestonEngine.OptimalCV,
                                       ql.FourierIntegration.gaussLaguerre(192), 1e-12)
    return ql.AnalyticHestonEngine(model)


def carry_rows(cc, quick, row, median_seconds, ql, today, dc):
    """heston_price and heston_price_array with a dividend yield, calls and puts (out of the
    money on both sides), against QuantLib's engine on the same options."""
    sets = PARAMETER_SETS[:1] if quick else PARAMETER_SETS
    days = DAYS[1:2] if quick else DAYS
    strikes = np.linspace(60.0, 160.0, 20 if quick else 50)
    repeats = 3
    t = {"scalar": 0.0, "array": 0.0, "ql": 0.0}
    n = 0
    err = {"scalar": 0.0, "array": 0.0, "ql": 0.0}
    for params in sets:
        default = _ql_carry_engine(ql, today, dc, params, control_variate=False)
        reference = _ql_carry_engine(ql, today, dc, params, control_variate=True)
        for day in days:
            T = day / 365.0
            put = strikes < S * math.exp((R - Q) * T)
            flag = np.where(put, -1.0, 1.0)

            def options(engine):
                out = []
                for K, p in zip(strikes, put):
                    payoff = ql.PlainVanillaPayoff(ql.Option.Put if p else ql.Option.Call, float(K))
                    o = ql.VanillaOption(payoff, ql.EuropeanExercise(today + day))
                    o.setPricingEngine(engine)
                    out.append(o)
                return out

            batches = [options(default) for _ in range(repeats + 1)]

            def ql_loop():
                for o in batches.pop():
                    o.NPV()

            def scalar_loop():
                return [cc.heston_price(S, K, T, R, Q, *params, f) for K, f in zip(strikes, flag)]

            def array_call():
                return cc.heston_price_array(S, strikes, T, R, Q, *params, flag)

            t["ql"] += median_seconds(ql_loop, repeats)
            t["scalar"] += median_seconds(scalar_loop, repeats)
            t["array"] += median_seconds(array_call, repeats)
            n += strikes.size
            exact = np.array([o.NPV() for o in options(reference)])
            ql_default = np.array([o.NPV() for o in options(default)])
            err["scalar"] = max(err["scalar"], float(np.max(np.abs(scalar_loop() - exact))))
            err["array"] = max(err["array"], float(np.max(np.abs(array_call() - exact))))
            err["ql"] = max(err["ql"], float(np.max(np.abs(ql_default - exact))))
    case = (f"q = {Q}, r = {R}: {strikes.size} strikes x {len(days)} maturities (puts below the "
            f"forward, calls above), {len(sets)} parameter set{'s' if len(sets) > 1 else ''}")
    accuracy = ("max abs. error vs QuantLib's optimal control variate, Gauss-Laguerre 192: ours "
                "{ours:.1e}, QuantLib default " + f"{err['ql']:.1e}")
    return [
        row("heston_price", "QuantLib AnalyticHestonEngine (default integration)", case,
            t["scalar"] / n, t["ql"] / n, 1.5, accuracy.format(ours=err["scalar"])),
        row("heston_price_array", "QuantLib AnalyticHestonEngine (default integration)", case,
            t["array"] / n, t["ql"] / n, 10.0, accuracy.format(ours=err["array"])),
    ]


def numpy_slice_prices(K, T, params, h=0.2, u_max=100.0):
    """Lewis (2001) call prices for a strike slice: the characteristic function once per node of a
    uniform trapezoidal grid on [0, u_max], the strikes as one matrix product."""
    V0, kappa, theta, sigma, rho = params
    u = np.arange(0.0, u_max + h / 2, h)
    z = u - 0.5j
    E = kappa - rho * sigma * 1j * z
    d = np.sqrt(E * E + sigma**2 * (z * z + 1j * z))
    g = (E - d) / (E + d)
    e = np.exp(-d * T)
    C = kappa * theta / sigma**2 * ((E - d) * T - 2 * np.log((1 - g * e) / (1 - g)))
    D = (E - d) / sigma**2 * (1 - e) / (1 - g * e)
    w = np.full(u.shape, h)
    w[0] = h / 2
    f = np.exp(C + D * V0) * w / (u * u + 0.25)
    k = np.log(S / K) + R * T
    integral = (np.cos(np.outer(k, u)) @ f.real) - (np.sin(np.outer(k, u)) @ f.imag)
    return S - np.sqrt(S * K * math.exp(-R * T)) / math.pi * integral


def rows(cc, quick, row, median_seconds):
    ql, today, dc = _ql_setup()
    sets = PARAMETER_SETS[:1] if quick else PARAMETER_SETS
    days = DAYS[1:2] if quick else DAYS
    scalar_strikes = np.array([80.0, 90.0, 100.0, 110.0, 120.0] if quick
                              else [75.0 + 5.0 * i for i in range(11)])
    slice_strikes = np.linspace(60.0, 160.0, 20 if quick else 100)
    repeats = 3

    t = {"scalar": 0.0, "array": 0.0, "ql_scalar": 0.0, "ql_slice": 0.0, "numpy": 0.0}
    n_scalar = n_slice = 0
    err = {"scalar": 0.0, "array": 0.0, "ql": 0.0, "numpy": 0.0}
    array_vs_scalar = 0.0
    for params in sets:
        V0, kappa, theta, sigma, rho = params
        default = _ql_engine(ql, today, dc, params, lobatto=False)
        reference = _ql_engine(ql, today, dc, params, lobatto=True)
        T_column = np.array(days, dtype=float)[:, None] / 365.0

        # Scalar: one call per price, against the default engine on the same strikes.
        for day in days:
            T = day / 365.0
            batches = [_ql_options(ql, today, default, day, scalar_strikes)
                       for _ in range(repeats + 1)]

            def ql_loop():
                for o in batches.pop():
                    o.NPV()

            def ours_loop():
                for K in scalar_strikes:
                    cc.heston_call_price(S, K, T, R, V0, kappa, theta, sigma, rho)

            t["ql_scalar"] += median_seconds(ql_loop, repeats)
            t["scalar"] += median_seconds(ours_loop, repeats)
            n_scalar += len(scalar_strikes)

        # A surface: every strike of the slice at every maturity, in one array call.
        def array_call():
            return cc.heston_call_price_array(S, slice_strikes[None, :], T_column, R, V0, kappa,
                                              theta, sigma, rho)

        def numpy_call():
            return [numpy_slice_prices(slice_strikes, T, params) for T in T_column[:, 0]]

        batches = [[_ql_options(ql, today, default, day, slice_strikes) for day in days]
                   for _ in range(repeats + 1)]

        def ql_surface():
            for options in batches.pop():
                for o in options:
                    o.NPV()

        t["array"] += median_seconds(array_call, repeats)
        t["numpy"] += median_seconds(numpy_call, repeats)
        t["ql_slice"] += median_seconds(ql_surface, repeats)
        n_slice += slice_strikes.size * len(days)

        # Accuracy on the surface's rows against Gauss-Lobatto at 1e-12.
        ours = array_call()
        theirs = numpy_call()
        for i, day in enumerate(days):
            exact = np.array([o.NPV() for o in _ql_options(ql, today, reference, day,
                                                           slice_strikes)])
            ql_default = np.array([o.NPV() for o in _ql_options(ql, today, default, day,
                                                                slice_strikes)])
            scalar = np.array([cc.heston_call_price(S, K, T_column[i, 0], R, *params)
                               for K in slice_strikes])
            err["array"] = max(err["array"], float(np.max(np.abs(ours[i] - exact))))
            err["scalar"] = max(err["scalar"], float(np.max(np.abs(scalar - exact))))
            err["ql"] = max(err["ql"], float(np.max(np.abs(ql_default - exact))))
            err["numpy"] = max(err["numpy"], float(np.max(np.abs(theirs[i] - exact))))
            array_vs_scalar = max(array_vs_scalar, float(np.max(np.abs(ours[i] - scalar))))

    sets_text = f"{len(sets)} parameter set{'s' if len(sets) > 1 else ''}"
    surface = f"{slice_strikes.size} strikes x {len(days)} maturities, {sets_text}"
    accuracy = (f"max abs. error vs Gauss-Lobatto 1e-12: ours {{ours:.1e}}, QuantLib default "
                f"{err['ql']:.1e}")
    return [
        row("heston_call_price", "QuantLib AnalyticHestonEngine (default integration)",
            f"{n_scalar} prices, {sets_text}", t["scalar"] / n_scalar,
            t["ql_scalar"] / n_scalar, 1.5, accuracy.format(ours=err["scalar"])),
        # QuantLib's time per price: the smaller of its surface and its scalar-case measurement.
        row("heston_call_price_array", "QuantLib AnalyticHestonEngine (default integration)",
            surface, t["array"] / n_slice,
            min(t["ql_slice"] / n_slice, t["ql_scalar"] / n_scalar), 10.0,
            accuracy.format(ours=err["array"]) + f"; array - scalar {array_vs_scalar:.1e}"),
        row("heston_call_price_array", "NumPy Lewis pricer, 501 nodes, CF once per slice",
            surface, t["array"] / n_slice, t["numpy"] / n_slice, None,
            f"NumPy max abs. error {err['numpy']:.1e}"),
    ] + carry_rows(cc, quick, row, median_seconds, ql, today, dc)
