"""The DAX volatility surface of QuantLib's Heston tests (A. Sepp's data: 13 strikes x 8
maturities of Black volatilities, spot 4468.17, a zero-rate curve, no dividend, 5 July 2002), as
QuantLib's HestonModelHelper turns it into quotes: each an out-of-the-money option (a put where
K e^{-rT} < S) at the maturity rounded to weeks on the TARGET calendar."""
from __future__ import annotations

import math

DAYS = [13, 41, 75, 165, 256, 345, 524, 703]
ZERO_RATES = [0.0357, 0.0349, 0.0341, 0.0355, 0.0359, 0.0368, 0.0386, 0.0401]
SPOT = 4468.17
STRIKES = [3400, 3600, 3800, 4000, 4200, 4400, 4500, 4600, 4800, 5000, 5200, 5400, 5600]
VOLS = [  # one row per strike, one column per maturity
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
    0.3976, 0.2860, 0.2607, 0.2356, 0.2297, 0.2268, 0.2241, 0.2320]
# QuantLib's start and the bounds that admit its optimum (sigma = 3.36).
START = (0.1, 1.0, 0.1, 0.5, -0.5)   # V0, kappa, theta, sigma, rho
BOUNDS = ([1e-4, 0.01, 1e-4, 0.01, -0.99], [1.0, 20.0, 1.0, 5.0, 0.99])


def dax_quotes(ql):
    """(helpers, curve, dividend curve, K, T, r, prices, flags) with ImpliedVolError helpers."""
    settlement = ql.Date(5, ql.July, 2002)
    ql.Settings.instance().evaluationDate = settlement
    dc, cal = ql.Actual365Fixed(), ql.TARGET()
    curve = ql.YieldTermStructureHandle(ql.ZeroCurve(
        [settlement] + [settlement + d for d in DAYS], [ZERO_RATES[0]] + ZERO_RATES, dc))
    no_dividend = ql.YieldTermStructureHandle(ql.FlatForward(settlement, 0.0, dc))
    helpers, K, T, r, P, flag = [], [], [], [], [], []
    for i, strike in enumerate(STRIKES):
        for j, d in enumerate(DAYS):
            period = ql.Period(int((d + 3) / 7.0), ql.Weeks)
            helpers.append(ql.HestonModelHelper(
                period, cal, SPOT, strike, ql.QuoteHandle(ql.SimpleQuote(VOLS[8 * i + j])),
                curve, no_dividend, ql.BlackCalibrationHelper.ImpliedVolError))
            tau = dc.yearFraction(settlement, cal.advance(settlement, period))
            discount = curve.discount(tau)
            K.append(float(strike))
            T.append(tau)
            r.append(-math.log(discount) / tau)
            P.append(helpers[-1].marketValue())
            flag.append(1.0 if strike * discount >= SPOT else -1.0)
    return helpers, curve, no_dividend, K, T, r, P, flag
