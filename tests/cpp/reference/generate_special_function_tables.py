#!/usr/bin/env python3
"""Write the reference tables of the native special-function tests.

Usage (from the repository root):

    python tests/cpp/reference/generate_special_function_tables.py

writes special_functions_reference.inc beside it. Needs mpmath (and SciPy for
the starting points of the inverse solves). The output is deterministic.

Every reference value is computed with mpmath at 60 significant digits from the exact
double argument and stored as an unevaluated sum hi + lo of two doubles: hi is the
correctly rounded value and lo the rounded remainder. The tests measure the error of a
result c as ((c - hi) - lo) / ulp(hi), which resolves fractions of an ulp.

Oracles:
  erf, erfc                 mpmath.erf, mpmath.erfc
  erfcx(x) = exp(x^2) erfc(x)  mpmath.exp(x^2) * mpmath.erfc(x); its asymptotic series
                               for x >= 1e6
  Phi(z)                    mpmath.ncdf
  Phi^-1(p)                 Newton on ln Phi(z) = ln p in mpmath (lower half; the upper
                            half from Phi^-1(p) = -Phi^-1(1 - p) with 1 - p exact in mpmath)
  erf^-1(x)                 mpmath.erfinv for |x| < 1/2, else Phi^-1((1 + x)/2)/sqrt(2)
                            with (1 + x)/2 exact in mpmath

Besides the accuracy tables the file holds a few branch pins: at a breakpoint of a
piecewise approximation (Cody's erf/erfc/erfcx ranges, the central and tail pieces of the
inverse normal, and its five tail pieces) the two adjacent formulas differ in the last bits, so the value
of the formula that owns the breakpoint (by the inclusive/strict comparisons of the
algorithm) is evaluated here in IEEE double arithmetic (Python floats, same operation
order), together with the value of the neighbouring formula. Only points where the two
differ are written, so each pin really tells the formulas apart.
"""

import math
import os
import random

import mpmath as mp
from scipy.special import ndtri

from mp_rounding import correctly_rounded

mp.mp.dps = 60

HERE = os.path.dirname(os.path.abspath(__file__))
OUTPUT = os.path.join(HERE, "special_functions_reference.inc")

DBL_MAX = 1.7976931348623157e308


# ---------------------------------------------------------------------------------------
# Exact values and their double-double representation.

def hi_lo(v):
    # lo is mpmath's float() of the remainder: nearest in the normal range, but in the
    # subnormal range it can be one unit of lo off (and keeps the sign of a tiny remainder),
    # far below anything the tests resolve.
    hi = correctly_rounded(v)
    lo = float(v - mp.mpf(hi))
    return hi, lo


def inverse_norm_cdf_exact(p):
    """Phi^-1(p) for a double p in (0, 1), to the working precision."""
    p = mp.mpf(p)
    if p > 0.5:
        return -inverse_norm_cdf_exact(1 - p)
    if p == 0.5:
        return mp.mpf(0)
    target = mp.log(p)
    z = mp.mpf(float(ndtri(float(p)))) if float(p) > 0 else mp.mpf(-38.4)
    for _ in range(100):
        phi = mp.npdf(z)
        cdf = mp.ncdf(z)
        step = (mp.log(cdf) - target) * cdf / phi
        z -= step
        if abs(step) < mp.ldexp(1, 12 - mp.mp.prec) * (1 + abs(z)):
            break
    else:
        raise RuntimeError("Newton did not converge for p = %r" % float(p))
    return z


def erfcx_exact(x):
    x = mp.mpf(x)
    if x < 1e6:
        return mp.exp(x * x) * mp.erfc(x)
    # mpmath.erfc gives up for huge arguments: the asymptotic series
    # erfcx(x) = 1/(x sqrt(pi)) * sum_k (-1)^k (2k-1)!! / (2x^2)^k converges to far more
    # than the working precision in a handful of terms here.
    total, term, k = mp.mpf(0), mp.mpf(1), 0
    while abs(term) > mp.mpf(10) ** -70:
        total += term
        k += 1
        term *= -(2 * k - 1) / (2 * x * x)
    return total / (x * mp.sqrt(mp.pi))


def erfinv_exact(x):
    x = mp.mpf(x)
    if abs(x) < 0.5:
        return mp.erfinv(x)  # (1 + x)/2 would drop the digits of a tiny x
    if x > 0:
        return -inverse_norm_cdf_exact((1 - x) / 2) / mp.sqrt(2)
    return inverse_norm_cdf_exact((1 + x) / 2) / mp.sqrt(2)


# ---------------------------------------------------------------------------------------
# Argument grids.

rng = random.Random(20150101)


def uniform(a, b, n):
    return [rng.uniform(a, b) for _ in range(n)]


def log_grid(lo_exp, hi_exp, n):
    """n points 10^e with e uniform-random in [lo_exp, hi_exp] (not aligned to any lattice)."""
    return [10.0 ** rng.uniform(lo_exp, hi_exp) for _ in range(n)]


def around(x):
    return [math.nextafter(x, -math.inf), x, math.nextafter(x, math.inf)]


def both_signs(xs):
    return [s * x for x in xs for s in (1.0, -1.0)]


def unique_sorted(xs):
    return sorted(set(xs))


FIRST = 0.46875
SECOND = 4.0
CUT_OFF = 26.543
OVERFLOW = -26.6287357137514

breakpoints = both_signs(around(FIRST) + around(SECOND))

# The worst cases found by dense random sweeps (10^4 to 10^5 points per range against
# mpmath), kept so that the tables see the largest errors and not only typical ones.
HARD_ERF = [0.47390671372511756, 0.4685989680332999, -0.4049435009974971, 0.1027936659915113]
HARD_ERFC = [3.069003960493332, 3.0826660085308175, 3.077546154051686, 20.219969951276777,
             22.673486661911124]
HARD_ERFCX = [2.2906815018607647, 3.0027493510632333, 2.273897847115993, -20.426049799217157]
HARD_NORM_CDF = [-9.948104909852916, -33.81040435060751, -33.46051818835795, -2.9258994335246276]
HARD_PROBABILITIES = [0.954188243298254, 0.8957484793486782, 2.8287696465109203e-151,
                      6.192091116055057e-23]
HARD_ERFINV = [0.7914969586973564]

erf_args = unique_sorted(
    uniform(-6.5, 6.5, 300)
    + both_signs(log_grid(-300, math.log10(FIRST), 50))
    + [5e-324, 2.2250738585072014e-308, 1e-300, 1e-20, 1e-8]
    + breakpoints
    + HARD_ERF
    + [k / 16 for k in range(-96, 97)][::4]
)

# erfc is 0 (and 2) beyond the cut-off by design, so the table stops just below it.
erfc_args = unique_sorted(
    uniform(-9.0, 26.5, 350)
    + uniform(20.0, CUT_OFF, 60)
    + both_signs(log_grid(-300, math.log10(FIRST), 30))
    + breakpoints
    + HARD_ERFC
    + [10.0, 20.0, 26.0, 26.5, 26.54, math.nextafter(CUT_OFF, 0.0), -CUT_OFF + 0.001]
)

erfcx_args = unique_sorted(
    uniform(OVERFLOW, 27.0, 300)
    + uniform(-26.625, OVERFLOW, 10)
    + log_grid(math.log10(4.0), 300, 80)
    + both_signs(log_grid(-300, math.log10(FIRST), 30))
    + breakpoints
    + HARD_ERFCX
    + [OVERFLOW, 1e8, 1e154, 1e155, 1e200, 1.3407807929942596e154]
)

norm_cdf_args = unique_sorted(
    uniform(-38.5, 8.5, 300)
    + uniform(-10.5, -9.5, 20)
    + around(-10.0)
    + HARD_NORM_CDF
    + [-9.999999, -38.0, -37.5, -20.0, -1.0, 0.0, 1.0, 5.0]
)

C1 = 0.3413447460685429
probabilities = unique_sorted(
    [10.0 ** -e for e in [rng.uniform(0.31, 323.3) for _ in range(150)]]
    + [1.0 - 2.0 ** -e for e in [rng.uniform(1.6, 52.9) for _ in range(40)]]
    + [1.0 - 10.0 ** -k for k in range(2, 16)]
    + uniform(0.0, 1.0, 100)
    + around(0.5 + C1) + around(0.5 - C1)
    + HARD_PROBABILITIES
    + [5e-324, 1e-323, 2.2250738585072014e-308, 1e-300, 1e-100, 1e-10, 0.01,
       0.5, math.nextafter(0.5, 0.0), math.nextafter(0.5, 1.0), 0.99, math.nextafter(1.0, 0.0)]
)
probabilities = [p for p in probabilities if 0.0 < p < 1.0]

erfinv_args = unique_sorted(
    both_signs([1.0 - 2.0 ** -e for e in [rng.uniform(1.6, 52.9) for _ in range(60)]])
    + both_signs([1.0 - 10.0 ** -e for e in [rng.uniform(0.4, 15.9) for _ in range(30)]])
    + uniform(-1.0, 1.0, 100)
    + both_signs(around(2 * C1))
    + HARD_ERFINV
    + both_signs([1e-300, 1e-10, 0.5, math.nextafter(1.0, 0.0)])
    + [0.0]
)
erfinv_args = [x for x in erfinv_args if -1.0 < x < 1.0]


# ---------------------------------------------------------------------------------------
# Branch pins: the formulas written out in IEEE double, in the nesting of the routines
# (Cody's for erf/erfc/erfcx).

A = [3.16112374387056560e00, 1.13864154151050156e02, 3.77485237685302021e02,
     3.20937758913846947e03, 1.85777706184603153e-1]
B = [2.36012909523441209e01, 2.44024637934444173e02, 1.28261652607737228e03,
     2.84423683343917062e03]
C = [5.64188496988670089e-1, 8.88314979438837594e00, 6.61191906371416295e01,
     2.98635138197400131e02, 8.81952221241769090e02, 1.71204761263407058e03,
     2.05107837782607147e03, 1.23033935479799725e03, 2.15311535474403846e-8]
D = [1.57449261107098347e01, 1.17693950891312499e02, 5.37181101862009858e02,
     1.62138957456669019e03, 3.29079923573345963e03, 4.36261909014324716e03,
     3.43936767414372164e03, 1.23033935480374942e03]
P = [3.05326634961232344e-1, 3.60344899949804439e-1, 1.25781726111229246e-1,
     1.60837851487422766e-2, 6.58749161529837803e-4, 1.63153871373020978e-2]
Q = [2.56852019228982242e00, 1.87295284992346047e00, 5.27905102951428412e-1,
     6.05183413124413191e-2, 2.33520497626869185e-3]
INV_SQRT_PI = 0.5641895835477563


def horner_parts(numerator, denominator, y):
    """Numerator and monic denominator in Horner form, in src/erf_cody.cpp's operation order:
    the leading numerator coefficient is numerator[-1], the constant terms numerator[-2] and
    denominator[-1]."""
    num = numerator[-1] * y
    den = y
    for i in range(len(denominator) - 1):
        num = (num + numerator[i]) * y
        den = (den + denominator[i]) * y
    return num + numerator[-2], den + denominator[-1]


def small_range(y):
    num, den = horner_parts(A, B, y)
    return num / den


def middle_range(y):
    num, den = horner_parts(C, D, y)
    return num / den


def large_range(y):
    z = 1.0 / (y * y)
    num, den = horner_parts(P, Q, z)
    return (INV_SQRT_PI - (z * num) / den) / y


def exp_minus_square(y):
    yh = math.trunc(16.0 * y) * 0.0625
    return math.exp(-yh * yh) * math.exp(-(y - yh) * (y + yh))


def erfc_via(y_formula, x):
    y = abs(x)
    if y_formula == "small":
        return 1.0 - small_range(x * x) * x
    r = exp_minus_square(y) * (middle_range(y) if y_formula == "middle" else large_range(y))
    return 2.0 - r if x < 0 else r


def erf_via(y_formula, x):
    if y_formula == "small":
        return small_range(x * x) * x
    r = erfc_via(y_formula, abs(x))
    return r - 1.0 if x < 0 else 1.0 - r


def erfcx_via(y_formula, x):
    if y_formula == "small":
        return (1.0 - x * small_range(x * x)) * math.exp(x * x)
    return middle_range(x) if y_formula == "middle" else large_range(x)


C2 = 0.11651623566859805
INV_SQRT_2 = 0.7071067811865475
CENTRAL_N = [-7.5893988140125925, 134.23324350265386, 690.4892420614086, 749.9778145665792,
             301.8705419229339, 50.2605721673031, 2.929589546983088]
CENTRAL_D = [179.2270085081026, 479.12391450975673, 386.82120854041744, 129.4041204487553,
             18.9185380745746, 1.0]
TAIL_PIECES = [  # (upper end of r, N from r^5 down, M from r^4 down)
    (2.05, [-13.054072340494093, -83.38389400363697, -74.59468772604593, 65.45129211026145,
            47.17059060074069, 3.691562302945566],
     [0.0001829517485205353, 9.221688797873743, 59.270122556046076, 71.81381218257926,
      20.837211328697755]),
    (3.41, [-1.2013147879435526, -10.059163395686461, -18.12544277917892, 0.6839737025659153,
            14.49177828689122, 3.234017911631797],
     [1.0957576098829594e-5, 0.8488489219914925, 7.136981105610977, 14.6563706651768,
      8.882093177330434]),
    (6.7, [-0.15414319494013598, -2.8699061335882528, -11.070534689309367, -5.163392911552553,
           9.948372431703657, 3.1252235780087583],
     [1.3565983564441297e-7, 0.1089797223413183, 2.030707606430904, 8.108634112236153,
      7.076769154309171]),
    (12.9, [-0.01612303318390145, -0.47595169546783217, -2.9644251353150604, -3.688196041019692,
            2.250881388987032, 2.6161264950897283],
     [3.0848093570966786e-9, 0.011400087282177594, 0.336637464056264, 2.128203027215319,
      3.251745516903592]),
    (math.inf, [-0.0010566357727202584, -0.06512759375378167, -0.8638518121921376,
                -2.589445156846573, -0.04279965073450209, 2.32268490478723],
     [2.3135343206304887e-11, 0.0007471447992167226, 0.04605497451247444, 0.613208413291975,
      1.9361316119254413]),
]


def horner(coefficients, v):
    acc = coefficients[0]
    for c in coefficients[1:]:
        acc = acc * v + c
    return acc


def central_inverse(u):
    w = C2 - u * u
    return (horner(CENTRAL_N, w) / horner(CENTRAL_D, w)) * u


def tail_piece_index(r):
    return next(k for k, (end, _, _) in enumerate(TAIL_PIECES) if r < end)


def lower_tail_inverse(r, piece=None):
    _, n, m = TAIL_PIECES[tail_piece_index(r) if piece is None else piece]
    return horner(n, r) / (r * horner(m, r) + 1)


def inverse_norm_cdf_via(formula, p):
    if formula == "central":
        return central_inverse(p - 0.5)
    if isinstance(formula, int):  # a given lower-tail piece
        return lower_tail_inverse(math.sqrt(-math.log(p)), formula)
    if p > 0.5:
        return -lower_tail_inverse(math.sqrt(-math.log(1 - p)))
    return lower_tail_inverse(math.sqrt(-math.log(p)))


def erfinv_via(formula, x):
    if formula == "central":
        return central_inverse(0.5 * x) * INV_SQRT_2
    if x < 0:
        return lower_tail_inverse(math.sqrt(-math.log(0.5 * x + 0.5))) * INV_SQRT_2
    return (-lower_tail_inverse(math.sqrt(-math.log(-0.5 * x + 0.5)))) * INV_SQRT_2


# (function, x, owning formula, neighbouring formula)
pin_requests = [
    ("erf", FIRST, "small", "middle"), ("erf", -FIRST, "small", "middle"),
    ("erfc", FIRST, "small", "middle"), ("erfc", -FIRST, "small", "middle"),
    ("erfcx", FIRST, "small", "middle"),
    ("erfc", SECOND, "middle", "large"), ("erfc", SECOND + 2.0 ** -50, "large", "middle"),
    ("erfc", SECOND + 2.0 ** -49, "large", "middle"), ("erfc", math.nextafter(SECOND, 0), "middle", "large"),
    ("erfcx", SECOND, "middle", "large"), ("erfcx", SECOND + 2.0 ** -50, "large", "middle"),
    ("erfcx", SECOND + 2.0 ** -49, "large", "middle"), ("erfcx", math.nextafter(SECOND, 0), "middle", "large"),
    ("erf", SECOND, "middle", "large"), ("erf", math.nextafter(SECOND, 8), "large", "middle"),
    # The central range of the inverse is open: 1/2 +- c1 (with p - 1/2 = +-c1 exactly) and
    # erf^-1(+-2 c1) are tail values.
    ("inverse_norm_cdf", 0.5 + C1, "tail", "central"), ("inverse_norm_cdf", 0.5 - C1, "tail", "central"),
    ("inverse_norm_cdf", math.nextafter(0.5 + C1, 0), "central", "tail"),
    # (the next double above 1/2 - c1 would still give p - 1/2 = -c1 after rounding)
    ("inverse_norm_cdf", 0.5 - math.nextafter(C1, 0), "central", "tail"),
    ("erfinv", 2 * C1, "tail", "central"), ("erfinv", -2 * C1, "tail", "central"),
    ("erfinv", math.nextafter(2 * C1, 0), "central", "tail"),
    ("erfinv", math.nextafter(-2 * C1, 0), "central", "tail"),
]
# The tail pieces switch at r = sqrt(-ln p) = 2.05, 3.41, 6.7 and 12.9, the lower piece
# strictly below. Probabilities whose computed r falls on either side of each switch:
for k, (end, _, _) in enumerate(TAIL_PIECES[:-1]):
    p0 = math.exp(-end * end)
    candidates = [p0]
    for _ in range(400):
        candidates += [math.nextafter(candidates[-1], 0.0)]
    p = p0
    for _ in range(400):
        p = math.nextafter(p, 1.0)
        candidates.append(p)
    upper = max(q for q in candidates if math.sqrt(-math.log(q)) >= end)  # piece k + 1
    lower = min(q for q in candidates if math.sqrt(-math.log(q)) < end)   # piece k
    pin_requests += [("inverse_norm_cdf", upper, k + 1, k), ("inverse_norm_cdf", lower, k, k + 1)]

evaluators = {"erf": erf_via, "erfc": erfc_via, "erfcx": erfcx_via,
              "inverse_norm_cdf": inverse_norm_cdf_via, "erfinv": erfinv_via}
pins = []
for name, x, owner, other in pin_requests:
    if name == "inverse_norm_cdf" and isinstance(owner, int):
        assert tail_piece_index(math.sqrt(-math.log(x))) == owner, x
    elif name == "inverse_norm_cdf":
        assert (abs(x - 0.5) < C1) == (owner == "central"), x
    if name == "erfinv":
        assert (abs(x) < 2 * C1) == (owner == "central"), x
    own = evaluators[name](owner, x)
    alt = evaluators[name](other, x)
    if own != alt:
        pins.append((name, x, own, alt))


# ---------------------------------------------------------------------------------------
# Output.

def lit(v):
    if v == 0.0:
        return "-0.0" if math.copysign(1.0, v) < 0 else "0.0"
    return v.hex()


def table(name, comment, rows):
    lines = ["// " + comment, "inline constexpr Reference %s[] = {" % name]
    for x, v in rows:
        hi, lo = hi_lo(v)
        if math.isinf(hi):
            raise ValueError("reference of %s at %r overflows" % (name, x))
        lines.append("    {%s, %s, %s}," % (lit(x), lit(hi), lit(lo)))
    lines.append("};")
    return "\n".join(lines)


def pin_table(name, rows):
    lines = ["inline constexpr BranchPin %s[] = {" % name]
    for function, x, own, alt in rows:
        lines.append("    {Function::%s, %s, %s, %s}," % (function, lit(x), lit(own), lit(alt)))
    lines.append("};")
    return "\n".join(lines)


def main():
    sections = [
        table("ERF", "erf(x), mpmath.erf", [(x, mp.erf(x)) for x in erf_args]),
        table("ERFC", "erfc(x) for x below the cut-off 26.543, mpmath.erfc",
              [(x, mp.erfc(x)) for x in erfc_args]),
        table("ERFCX", "exp(x^2) erfc(x) for x from the overflow bound up, mpmath",
              [(x, erfcx_exact(x)) for x in erfcx_args]),
        table("NORM_CDF", "Phi(z), mpmath.ncdf", [(z, mp.ncdf(z)) for z in norm_cdf_args]),
        table("INVERSE_NORM_CDF", "Phi^-1(p) by Newton in mpmath",
              [(p, inverse_norm_cdf_exact(p)) for p in probabilities]),
        table("ERFINV", "erf^-1(x): mpmath.erfinv, or Phi^-1((1 + x)/2)/sqrt(2) by Newton near +-1",
              [(x, erfinv_exact(x)) for x in erfinv_args]),
        "// Branch pins {function, x, owning formula, neighbouring formula}, IEEE double evaluation.",
        pin_table("BRANCH_PINS", pins),
    ]
    header = """\
// Generated by tests/cpp/reference/generate_special_function_tables.py -- do not edit.
// Reference values: mpmath at 60 significant digits, stored as hi + lo (hi correctly
// rounded, lo the rounded remainder) so that errors can be measured in fractions of an ulp.
#pragma once

namespace special_function_reference {

struct Reference {
    double x;
    double hi;
    double lo;
};

enum class Function { erf, erfc, erfcx, inverse_norm_cdf, erfinv };

struct BranchPin {
    Function function;
    double x;
    double owning;      // the formula that owns x by the breakpoint comparisons
    double neighbour;   // the adjacent formula, which differs from it at x
};
"""
    body = "\n\n".join(sections)
    with open(OUTPUT, "w") as f:
        f.write(header + "\n" + body + "\n\n}  // namespace special_function_reference\n")
    counts = {n: len(a) for n, a in [("erf", erf_args), ("erfc", erfc_args), ("erfcx", erfcx_args),
                                    ("norm_cdf", norm_cdf_args), ("inverse", probabilities),
                                    ("erfinv", erfinv_args)]}
    print("wrote", os.path.normpath(OUTPUT), counts, len(pins), "branch pins")


if __name__ == "__main__":
    main()
