#!/usr/bin/env python3
"""Write the reference tables of the native Black-function and implied-volatility tests.

Usage (from the repository root):

    python tests/cpp/reference/generate_black_tables.py

writes black_reference.inc beside it. Needs mpmath only; the output is
deterministic.

Oracle: the normalised Black function of the out-of-the-money call (x <= 0)

    b(x, s) = e^{x/2} Phi(x/s + s/2) - e^{-x/2} Phi(x/s - s/2)

evaluated with mpmath from the exact double arguments at 120 significant digits and checked
against a second evaluation at 80 digits (the two terms cancel to about t/|h| of their size
in the wings, which costs at most a dozen digits on these grids). mpmath has no exponent
range, so prices far below the double range are computed exactly and then rounded (to a
subnormal or to 0). Each value is stored as an unevaluated sum hi + lo of two doubles: hi is
the correctly rounded value, lo the rounded remainder, so that the tests can measure errors
below one ulp.

Tables:
  NORMALISED_BLACK_POINTS  (x, s) -> b, b/nu and ln nu at named points: the three regimes of
                           the evaluation and both sides of every regime boundary, of the
                           branch points of Y'(h), of the order switches of the asymptotic
                           series, and far wings where b is about 1e-300 or underflows.
  ROUND_TRIP_GRID          x from -700 to 0 times s from 1e-3 to 50: b rounded to a double,
                           the input of the implied-volatility round trip.
  SCALED_POINTS            (h, t) -> Y(h + t) - Y(h - t), Y = Phi/phi, for direct calls of the
                           asymptotic and small-t expansions.
  YPRIME_POINTS            h -> Y'(h) = 1 + h Y(h), around the breakpoints of its three forms.
  INVERSION_CASES          (x, s) -> b rounded to a double, for the inversion in each branch.
  GREEK_POINTS             (x, s, theta) -> b, its first and second derivative in s (by mpmath's
                           numerical differentiation at full working precision) and
                           e^{x/2} - b(x, s, +1).
  MARKET_CASES             (F, K, sigma, T, theta) -> undiscounted Black price, vega and volga,
                           calls and puts, in and out of the money, T != 1.
"""

import math
import os

import mpmath as mp

from mp_rounding import correctly_rounded

HERE = os.path.dirname(os.path.abspath(__file__))
OUTPUT = os.path.join(HERE, "black_reference.inc")

DPS = 80
CHECK_DPS = 120
mp.mp.dps = CHECK_DPS


# ---------------------------------------------------------------------------------------
# Exact values.

def hi_lo(v):
    hi = correctly_rounded(v)
    lo = correctly_rounded(v - mp.mpf(hi)) if math.isfinite(hi) else 0.0
    return hi, lo


def black_mp(x, s):
    """b(x, s, +1) for x <= 0 at the working precision (x, s exact doubles)."""
    x, s = mp.mpf(x), mp.mpf(s)
    h, t = x / s, s / 2
    return mp.exp(x / 2) * mp.ncdf(h + t) - mp.exp(-x / 2) * mp.ncdf(h - t)


def black_theta_mp(x, s, theta):
    """b(x, s, theta) = theta [e^{x/2} Phi(theta (h + t)) - e^{-x/2} Phi(theta (h - t))]."""
    x, s = mp.mpf(x), mp.mpf(s)
    th = -1 if theta < 0 else 1
    h, t = x / s, s / 2
    return th * (mp.exp(x / 2) * mp.ncdf(th * (h + t)) - mp.exp(-x / 2) * mp.ncdf(th * (h - t)))


def vega_mp(x, s, theta):
    return mp.diff(lambda v: black_theta_mp(x, v, theta), mp.mpf(s))


def volga_mp(x, s, theta):
    return mp.diff(lambda v: black_theta_mp(x, v, theta), mp.mpf(s), 2)


def complementary_mp(x, s):
    """e^{x/2} - b(x, s, +1) = e^{x/2} Phi(-(h + t)) + e^{-x/2} Phi(h - t), without cancellation."""
    x, s = mp.mpf(x), mp.mpf(s)
    h, t = x / s, s / 2
    return mp.exp(x / 2) * mp.ncdf(-(h + t)) + mp.exp(-x / 2) * mp.ncdf(h - t)


def mills_mp(z):
    """Y(z) = Phi(z)/phi(z)."""
    return mp.ncdf(z) / mp.npdf(z)


def scaled_mp(h, t):
    """Y(h + t) - Y(h - t), the scaled normalised Black function in h = x/s, t = s/2."""
    h, t = mp.mpf(h), mp.mpf(t)
    return mills_mp(h + t) - mills_mp(h - t)


def yprime_mp(h):
    h = mp.mpf(h)
    return 1 + h * mills_mp(h)


def ln_vega_mp(x, s):
    x, s = mp.mpf(x), mp.mpf(s)
    h, t = x / s, s / 2
    return -mp.log(2 * mp.pi) / 2 - (h * h + t * t) / 2


def checked(f, *args):
    """f(*args) at CHECK_DPS digits, after confirming that an evaluation at DPS digits
    agrees with it to 40 digits."""
    ref = f(*args)
    with mp.workdps(DPS):
        v = f(*args)
    if abs(v - ref) > abs(ref) * mp.mpf(10) ** (-40):
        raise RuntimeError(f"precision loss in {f.__name__}{args}")
    return ref


# ---------------------------------------------------------------------------------------
# Points of the normalised Black function. Boundary points are found in IEEE double
# arithmetic (Python floats, the same expressions as the regime tests) so that the pair
# (last point inside, first point outside) straddles the boundary exactly.

def asymptotic_test(x, s):
    return x < -13 * s and (12.28977589618657 + 0.5 * s) * s + x < 0


def small_t_test(x, s):
    return (s - 0.4204482076268573) * s + x / 13 < 0


def straddle(pred, lo, hi):
    """Adjacent doubles a < b in [lo, hi] with pred(a) != pred(b) (pred(lo) != pred(hi))."""
    assert pred(lo) != pred(hi)
    while math.nextafter(lo, hi) != hi:
        mid = 0.5 * (lo + hi)
        if mid in (lo, hi):
            mid = math.nextafter(lo, hi)
        if pred(mid) == pred(lo):
            lo = mid
        else:
            hi = mid
    return lo, hi


def normalised_points():
    pts = []

    def add(x, s, label):
        pts.append((float(x), float(s), label))

    for x, s, label in [
        (-14.0, 0.5, "asymptotic, k_max = 8"),
        (-10.0, 0.8, "small t"),
        (-30.0, 2.3, "Cody, just outside the asymptotic regime"),
        (-1.0, 1.0, "Cody"),
        (-1.0, 0.01, "asymptotic, b underflows, k_max = 4"),
        (-74.0, 2.0, "far wing, b about 1e-300 (asymptotic)"),
        (-1300.0, 50.0, "far wing, b about 1e-283 (Cody)"),
        (-700.0, 30.0, "far wing, b about 3e-169"),
        (-600.0, 40.0, "far wing near the maximum"),
        (0.0, 0.1, "at the money, small t"),
        (0.0, 1.0, "at the money, Cody"),
        (0.0, 30.0, "at the money, large s"),
        (-1e-10, 1e-3, "near the money, small s"),
        (-0.5, 8.0, "large s"),
    ]:
        add(x, s, label)

    # Asymptotic regime, first condition x < -13 s (binding for s below about 1.42): x on
    # both sides of -13 s, and x = -13 s exactly (outside, the test is strict).
    for s in (0.1, 0.5, 1.0, 1.25):
        a, b = straddle(lambda x: asymptotic_test(x, s), -13 * s - 1, -13 * s + 1)
        add(a, s, "asymptotic boundary in x (inside)")
        add(b, s, "asymptotic boundary in x (outside)")
        add(-13 * s, s, "x = -13 s (outside)")
    # Second condition h + t < -(12.5 - SMALL_T_LIMIT), binding for larger s.
    for s in (2.0, 4.0, 10.0):
        x0 = -(12.28977589618657 + 0.5 * s) * s
        a, b = straddle(lambda x: asymptotic_test(x, s), x0 - 1, x0 + 1)
        add(a, s, "asymptotic boundary in h + t (inside)")
        add(b, s, "asymptotic boundary in h + t (outside)")
    # Small-t boundary s (s - 2 SMALL_T_LIMIT) < -x/13, in s for fixed x.
    for x in (0.0, -0.01, -1.0, -5.0, -12.0):
        a, b = straddle(lambda s: small_t_test(x, s), 1e-3, 5.0)
        add(x, a, "small-t boundary (inside)")
        add(x, b, "small-t boundary (outside)")
    # Y'(h) switches formula at h = -4 and h = -0.46875 (inside the small-t regime).
    for h in (-4.0, -0.46875):
        s = 0.125
        x = h * s
        add(math.nextafter(x, -1), s, "Y' breakpoint, below")
        add(x, s, "Y' breakpoint")
        add(math.nextafter(x, 0), s, "Y' breakpoint, above")
    # Order switches of the asymptotic series: key = -(h + t) + SMALL_T_LIMIT + 1/2.
    for thr in (13.729, 14.718, 16.016, 17.769, 20.221, 23.816, 29.419, 38.93, 57.171, 99.347):
        s = 1.0

        def order_pred(x):
            h, t = x / s, 0.5 * s
            return ((-h - t) + 0.21022410381342865) + 0.5 >= thr

        a, b = straddle(order_pred, -thr - 5, -thr + 5)
        add(a, s, f"asymptotic order switch at key {thr} (above)")
        add(b, s, f"asymptotic order switch at key {thr} (below)")
    # Inside the Cody regime the erfc/erfcx choice of each term switches at q = 0.46875.
    for x in (0.0, -0.05):
        def q2_pred(s):
            h, t = x / s, 0.5 * s
            return (h - t) * -0.7071067811865475 < 0.46875

        a, b = straddle(q2_pred, 0.5, 3.0)
        add(x, a, "Cody: second term switches to erfcx (erfc side)")
        add(x, b, "Cody: second term switches to erfcx (erfcx side)")
    for s in (1.0, 3.0):
        def q1_pred(x):
            h, t = x / s, 0.5 * s
            return (h + t) * -0.7071067811865475 < 0.46875

        a, b = straddle(q1_pred, -12.0, 0.0)
        add(a, s, "Cody: first term switches to erfc (erfcx side)")
        add(b, s, "Cody: first term switches to erfc (erfc side)")
    return pts


# ---------------------------------------------------------------------------------------
# The round-trip grid and the market cases.

def round_trip_axes():
    n_x, n_s = 101, 81
    xs = [0.0] + [-float(mp.mpf(10) ** (-6 + (math.log10(700) + 6) * i / (n_x - 2)))
                  for i in range(n_x - 1)]
    xs[-1] = -700.0
    ss = [float(mp.mpf(10) ** (-3 + (math.log10(50) + 3) * j / (n_s - 1))) for j in range(n_s)]
    ss[-1] = 50.0
    return xs, ss


def black_market_mp(F, K, sigma, T, theta):
    F, K, sigma, T = map(mp.mpf, (F, K, sigma, T))
    s = sigma * mp.sqrt(T)
    d1 = mp.log(F / K) / s + s / 2
    d2 = d1 - s
    th = -1 if theta < 0 else 1
    return th * (F * mp.ncdf(th * d1) - K * mp.ncdf(th * d2))


MARKET = [
    # F, K, sigma, T, theta
    (100.0, 110.0, 0.2, 1.0, 1.0),
    (100.0, 110.0, 0.2, 1.0, -1.0),
    (100.0, 110.0, 0.2, 4.0, 1.0),
    (100.0, 90.0, 0.35, 0.25, 1.0),
    (100.0, 90.0, 0.35, 0.25, -1.0),
    (100.0, 60.0, 0.5, 2.0, -1.0),
    (100.0, 160.0, 0.3, 0.1, 1.0),
    (1.2345, 1.3, 0.08, 0.5, 1.0),
    (1.2345, 1.1, 0.08, 0.5, -1.0),
    (0.03, 0.045, 0.6, 10.0, 1.0),
    (0.03, 0.015, 0.6, 10.0, -1.0),
    (5000.0, 5000.0001, 0.15, 1.0 / 365.0, 1.0),
    (50.0, 150.0, 1.2, 3.0, 1.0),
    (150.0, 50.0, 1.2, 3.0, 1.0),
    (100.0, 100.0, 0.25, 2.0, -1.0),
    (100.0, 250.0, 0.4, 0.5, -1.0),
]


# Direct calls of the two expansions of b/nu, in (h, t); some outside the regime in which
# the normalised Black function uses them (the functions serve any admissible argument).
SCALED_POINTS = [
    # h, t, which expansion
    (-28.0, 0.25, "asymptotic"),
    (-100.0, 0.005, "asymptotic"),
    (-12.5, 0.125, "asymptotic"),   # key < 12.347: all 16 orders
    (-20.0, 3.0, "asymptotic"),
    (-1000.0, 10.0, "asymptotic"),
    (-12.5, 0.4, "small_t"),
    (-3.0, 0.2, "small_t"),
    (-0.25, 0.2, "small_t"),
    (0.0, 0.1, "small_t"),
    (1.5, 0.05, "small_t"),
]

YPRIME_H = [-1e6, -1000.0, -40.0, -10.0, math.nextafter(-4.0, -5.0), -4.0, math.nextafter(-4.0, 0.0),
            -2.5, -1.0, math.nextafter(-0.46875, -1.0), -0.46875, math.nextafter(-0.46875, 0.0),
            -0.1, 0.0, 0.3, 2.0, 8.0]

# Inversion cases: x = -1 hits the four branches at s = 0.05, 1, 2.5, 6; the far wings take
# fourth-order steps (branch 1 below x = -190, branch 4 below x = -580); b(-300, 50)
# rounds to the maximum e^{-150}.
INVERSION_CASES = [(-1.0, 0.05), (-1.0, 1.0), (-1.0, 2.5), (-1.0, 6.0), (-700.0, 30.0),
                   (-250.0, 10.0), (-600.0, 40.0), (-300.0, 50.0), (-1e-8, 0.3),
                   (-0.25, 0.02), (-40.0, 1.5)]

# Greeks of the normalised functions, (x, s, theta), in and out of the money.
GREEK_POINTS = [(-1.0, 1.0, 1.0), (-0.2, 0.3, 1.0), (1.0, 0.7, 1.0), (1.0, 0.7, -1.0),
                (-3.0, 0.5, 1.0), (-30.0, 2.3, 1.0), (-600.0, 40.0, 1.0), (2.0, 1.5, -1.0),
                (-2.0, 1.5, -1.0), (-1e-3, 0.05, 1.0), (0.5, 4.0, 1.0)]


def lit(v):
    return v.hex() if math.isfinite(v) else ("INFINITY" if v > 0 else "-INFINITY")


def main():
    out = [
        "// Generated by tests/cpp/reference/generate_black_tables.py: do not edit.",
        "// Reference values of b(x, s) = e^{x/2} Phi(x/s + s/2) - e^{-x/2} Phi(x/s - s/2) by",
        "// mpmath at 120 digits (checked at 80), stored as hi + lo pairs of doubles.",
        "#pragma once",
        "",
        "namespace black_reference {",
        "",
        "struct NormalisedPoint {",
        "    double x, s;",
        "    double b_hi, b_lo;    // b(x, s)",
        "    double bx_hi, bx_lo;  // b / nu",
        "    double ln_vega;       // ln nu = -ln(2 pi)/2 - (h^2 + t^2)/2",
        "    const char* label;",
        "};",
        "",
        "inline constexpr NormalisedPoint NORMALISED_BLACK_POINTS[] = {",
    ]
    for x, s, label in normalised_points():
        b = checked(black_mp, x, s)
        lnv = checked(ln_vega_mp, x, s)
        bx = b / mp.exp(lnv)
        bh, bl = hi_lo(b)
        xh, xl = hi_lo(bx)
        out.append(f"    {{{lit(x)}, {lit(s)}, {lit(bh)}, {lit(bl)}, {lit(xh)}, {lit(xl)}, "
                   f"{lit(correctly_rounded(lnv))}, \"{label}\"}},  // x={x!r} s={s!r} b={bh:.6g}")
    out += ["};", ""]

    xs, ss = round_trip_axes()
    out += [
        "// Round-trip grid: x (rows) times s (columns); ROUND_TRIP_B[i][j] is b(x_i, s_j)",
        "// correctly rounded to a double (0 where it underflows).",
        f"inline constexpr int ROUND_TRIP_NX = {len(xs)};",
        f"inline constexpr int ROUND_TRIP_NS = {len(ss)};",
        "inline constexpr double ROUND_TRIP_X[] = {" + ", ".join(lit(x) for x in xs) + "};",
        "inline constexpr double ROUND_TRIP_S[] = {" + ", ".join(lit(s) for s in ss) + "};",
        "inline constexpr double ROUND_TRIP_B[][%d] = {" % len(ss),
    ]
    for x in xs:
        row = [correctly_rounded(checked(black_mp, x, s)) for s in ss]
        out.append("    {" + ", ".join(lit(v) for v in row) + "},")
    out += ["};", ""]

    out += [
        "struct ScaledPoint {",
        "    double h, t;",
        "    double bx;  // Y(h + t) - Y(h - t), Y = Phi/phi",
        "    bool asymptotic;  // which expansion to call",
        "};",
        "",
        "inline constexpr ScaledPoint SCALED_POINTS[] = {",
    ]
    for h, t, which in SCALED_POINTS:
        bx = correctly_rounded(checked(scaled_mp, h, t))
        out.append(f"    {{{lit(h)}, {lit(t)}, {lit(bx)}, {'true' if which == 'asymptotic' else 'false'}}},"
                   f"  // h={h!r} t={t!r} bx={bx!r}")
    out += ["};", "", "struct YprimePoint { double h, value; };  // Y'(h) = 1 + h Y(h)", "",
            "inline constexpr YprimePoint YPRIME_POINTS[] = {"]
    for h in YPRIME_H:
        v = correctly_rounded(checked(yprime_mp, h))
        out.append(f"    {{{lit(h)}, {lit(v)}}},  // h={h!r} Y'={v!r}")
    out += ["};", "", "struct InversionCase { double x, s, b; };  // b(x, s) correctly rounded", "",
            "inline constexpr InversionCase INVERSION_CASES[] = {"]
    for x, s_ in INVERSION_CASES:
        v = correctly_rounded(checked(black_mp, x, s_))
        out.append(f"    {{{lit(x)}, {lit(s_)}, {lit(v)}}},  // x={x!r} s={s_!r} b={v!r}")
    out += ["};", "",
            "struct GreekPoint {",
            "    double x, s, theta;",
            "    double b;              // b(x, s, theta)",
            "    double vega, volga;    // first and second derivative in s",
            "    double complementary;  // e^{x/2} - b(x, s, +1)",
            "};", "",
            "inline constexpr GreekPoint GREEK_POINTS[] = {"]
    for x, s_, th in GREEK_POINTS:
        vals = [correctly_rounded(checked(f, x, s_, th)) for f in (black_theta_mp, vega_mp, volga_mp)]
        vals.append(correctly_rounded(checked(complementary_mp, x, s_)))
        out.append(f"    {{{lit(x)}, {lit(s_)}, {lit(th)}, " + ", ".join(lit(v) for v in vals) +
                   f"}},  // b={vals[0]!r}")
    out += ["};", ""]

    out += [
        "struct MarketCase {",
        "    double F, K, sigma, T, theta;",
        "    double price;        // undiscounted Black price, correctly rounded",
        "    double vega, volga;  // d price / d sigma, d^2 price / d sigma^2",
        "    // Sensitivity to a relative perturbation of F and of K (each rounded to eps/2 in the",
        "    // forming of ln(F/K)): cond_price = |d ln P/d ln F| + |d ln P/d ln K|, and the relative",
        "    // change of sigma at fixed price, cond_iv = (|dP/d ln F| + |dP/d ln K|)/(sigma |dP/d sigma|).",
        "    double cond_price, cond_iv;",
        "};",
        "",
        "inline constexpr MarketCase MARKET_CASES[] = {",
    ]
    for F, K, sigma, T, theta in MARKET:
        price = correctly_rounded(checked(black_market_mp, F, K, sigma, T, theta))
        vega = correctly_rounded(checked(
            lambda v: mp.diff(lambda q: black_market_mp(F, K, q, T, theta), mp.mpf(v)), sigma))
        volga = correctly_rounded(checked(
            lambda v: mp.diff(lambda q: black_market_mp(F, K, q, T, theta), mp.mpf(v), 2), sigma))
        dF = abs(mp.diff(lambda u: black_market_mp(F * mp.exp(u), K, sigma, T, theta), 0))
        dK = abs(mp.diff(lambda u: black_market_mp(F, K * mp.exp(u), sigma, T, theta), 0))
        P = black_market_mp(F, K, sigma, T, theta)
        cond_price = float((dF + dK) / P)
        cond_iv = float((dF + dK) / (sigma * abs(mp.mpf(vega))))
        out.append(f"    {{{lit(F)}, {lit(K)}, {lit(sigma)}, {lit(T)}, {lit(theta)}, {lit(price)}, "
                   f"{lit(vega)}, {lit(volga)}, {cond_price:.3g}, {cond_iv:.3g}}},  // price {price!r}")
    out += ["};", "", "}  // namespace black_reference", ""]

    os.makedirs(os.path.dirname(OUTPUT), exist_ok=True)
    with open(OUTPUT, "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
