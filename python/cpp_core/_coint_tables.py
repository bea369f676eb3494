"""Response surfaces for the Engle-Granger cointegration test with N = 1 to 6 integrated variables.

p-values: MacKinnon (1994), "Approximate asymptotic distribution functions for unit-root and
cointegration tests", Journal of Business & Economic Statistics 12(2), 167-176, tables 3 and 4:
below tau_star the small-p surface Phi(g0 + g1 t + g2 t^2), above it the large-p surface
Phi(g0 + g1 t + g2 t^2 + g3 t^3); below tau_min the p-value is 0, above tau_max it is 1. The
scaled coefficients are written as the paper prints them times their power of ten.

Critical values: MacKinnon (2010), "Critical values for cointegration tests", Queen's University
Economics Working Paper 1227, table 2: c(T) = b_inf + b1/T + b2/T^2 + b3/T^3 at the 1 %, 5 % and
10 % levels. The paper gives no surfaces without a constant for N > 1, so the test without
deterministic terms reports NaN critical values (its p-value still comes from the 1994 surfaces).
"""
from __future__ import annotations

import math

import numpy as np
import numpy.typing as npt

MAX_VARIABLES = 6
LEVELS = ("1%", "5%", "10%")

# trend -> N - 1 -> (tau_min, tau_star, tau_max)
TAU_BOUNDS: dict[str, tuple[tuple[float, float, float], ...]] = {
    "n": ((-19.04, -1.04, math.inf), (-19.62, -1.53, 1.51), (-21.21, -2.68, 0.86),
          (-23.25, -3.09, 0.88), (-21.63, -3.07, 1.05), (-25.74, -3.77, 1.24)),
    "c": ((-18.83, -1.61, 2.74), (-18.86, -2.62, 0.92), (-23.48, -3.13, 0.55),
          (-28.07, -3.47, 0.61), (-25.96, -3.78, 0.79), (-23.27, -3.93, 1.0)),
    "ct": ((-16.18, -2.89, 0.7), (-21.15, -3.19, 0.63), (-25.37, -3.50, 0.71),
           (-26.63, -3.65, 0.93), (-26.53, -3.80, 1.19), (-26.18, -4.36, 1.42)),
}

# trend -> N - 1 -> (g0, g1, g2) with g2 scaled by 1e-2
SMALL_P: dict[str, tuple[tuple[float, float, float], ...]] = {
    "n": ((0.6344, 1.2378, 3.2496 * 1e-2), (1.9129, 1.3857, 3.5322 * 1e-2),
          (2.7648, 1.4502, 3.4186 * 1e-2), (3.4336, 1.4835, 3.19 * 1e-2),
          (4.0999, 1.5533, 3.59 * 1e-2), (4.5388, 1.5344, 2.9807 * 1e-2)),
    "c": ((2.1659, 1.4412, 3.8269 * 1e-2), (2.92, 1.5012, 3.9796 * 1e-2),
          (3.4699, 1.4856, 3.164 * 1e-2), (3.9673, 1.4777, 2.6315 * 1e-2),
          (4.5509, 1.5338, 2.9545 * 1e-2), (5.1399, 1.6036, 3.4445 * 1e-2)),
    "ct": ((3.2512, 1.6047, 4.9588 * 1e-2), (3.6646, 1.5419, 3.6448 * 1e-2),
           (4.0983, 1.5173, 2.9898 * 1e-2), (4.5844, 1.5338, 2.8796 * 1e-2),
           (5.0722, 1.5634, 2.9472 * 1e-2), (5.53, 1.5914, 3.0392 * 1e-2)),
}

# trend -> N - 1 -> (g0, g1, g2, g3) scaled by (1, 1e-1, 1e-1, 1e-2)
LARGE_P: dict[str, tuple[tuple[float, float, float, float], ...]] = {
    "n": ((0.4797, 9.3557 * 1e-1, -0.6999 * 1e-1, 3.3066 * 1e-2),
          (1.5578, 8.558 * 1e-1, -2.083 * 1e-1, -3.3549 * 1e-2),
          (2.2268, 6.8093 * 1e-1, -3.2362 * 1e-1, -5.4448 * 1e-2),
          (2.7654, 6.4502 * 1e-1, -3.0811 * 1e-1, -4.4946 * 1e-2),
          (3.2684, 6.8051 * 1e-1, -2.6778 * 1e-1, -3.4972 * 1e-2),
          (3.7268, 7.167 * 1e-1, -2.3648 * 1e-1, -2.8288 * 1e-2)),
    "c": ((1.7339, 9.3202 * 1e-1, -1.2745 * 1e-1, -1.0368 * 1e-2),
          (2.1945, 6.4695 * 1e-1, -2.9198 * 1e-1, -4.2377 * 1e-2),
          (2.5893, 4.5168 * 1e-1, -3.6529 * 1e-1, -5.0074 * 1e-2),
          (3.0387, 4.5452 * 1e-1, -3.3666 * 1e-1, -4.1921 * 1e-2),
          (3.5049, 5.2098 * 1e-1, -2.9158 * 1e-1, -3.3468 * 1e-2),
          (3.9489, 5.8933 * 1e-1, -2.5359 * 1e-1, -2.721 * 1e-2)),
    "ct": ((2.5261, 6.1654 * 1e-1, -3.7956 * 1e-1, -6.0285 * 1e-2),
           (2.85, 5.272 * 1e-1, -3.6622 * 1e-1, -5.1695 * 1e-2),
           (3.221, 5.255 * 1e-1, -3.2685 * 1e-1, -4.1501 * 1e-2),
           (3.652, 5.9758 * 1e-1, -2.7483 * 1e-1, -3.2081 * 1e-2),
           (4.0712, 6.6428 * 1e-1, -2.3464 * 1e-1, -2.546 * 1e-2),
           (4.4735, 7.1757 * 1e-1, -2.0681 * 1e-1, -2.1196 * 1e-2)),
}

# trend -> N - 1 -> level (1 %, 5 %, 10 %) -> (b_inf, b1, b2, b3)
CRITICAL_SURFACE: dict[str, tuple[tuple[tuple[float, float, float, float], ...], ...]] = {
    "c": (((-3.43035, -6.5393, -16.786, -79.433), (-2.86154, -2.8903, -4.234, -40.040),
           (-2.56677, -1.5384, -2.809, 0.0)),
          ((-3.89644, -10.9519, -33.527, 0.0), (-3.33613, -6.1101, -6.823, 0.0),
           (-3.04445, -4.2412, -2.720, 0.0)),
          ((-4.29374, -14.4354, -33.195, 47.433), (-3.74066, -8.5632, -10.852, 27.982),
           (-3.45218, -6.2143, -3.718, 0.0)),
          ((-4.64332, -18.1031, -37.972, 0.0), (-4.09600, -11.2349, -11.175, 0.0),
           (-3.81020, -8.3931, -4.137, 0.0)),
          ((-4.95756, -21.8883, -45.142, 0.0), (-4.41519, -14.0405, -12.575, 0.0),
           (-4.13157, -10.7417, -3.784, 0.0)),
          ((-5.24568, -25.6688, -57.737, 88.639), (-4.70693, -16.9178, -17.492, 60.007),
           (-4.42501, -13.1875, -5.104, 27.877))),
    "ct": (((-3.95877, -9.0531, -28.428, -134.155), (-3.41049, -4.3904, -9.036, -45.374),
            (-3.12705, -2.5856, -3.925, -22.380)),
           ((-4.32762, -15.4387, -35.679, 0.0), (-3.78057, -9.5106, -12.074, 0.0),
            (-3.49631, -7.0815, -7.538, 21.892)),
           ((-4.66305, -18.7688, -49.793, 104.244), (-4.11890, -11.8922, -19.031, 77.332),
            (-3.83511, -9.0723, -8.504, 35.403)),
           ((-4.96940, -22.4694, -52.599, 51.314), (-4.42871, -14.5876, -18.228, 39.647),
            (-4.14633, -11.2500, -9.873, 54.109)),
           ((-5.25276, -26.2183, -59.631, 50.646), (-4.71537, -17.3569, -22.660, 91.359),
            (-4.43422, -13.6078, -10.238, 76.781)),
           ((-5.51727, -29.9760, -75.222, 202.253), (-4.98228, -20.3050, -25.224, 132.03),
            (-4.70233, -16.1253, -9.836, 94.272))),
}


def _normal_cdf(x: npt.NDArray[np.float64]) -> npt.NDArray[np.float64]:
    # Phi(x) = erfc(-x / sqrt 2) / 2, accurate in both tails; NaN stays NaN.
    erfc = np.frompyfunc(math.erfc, 1, 1)
    return np.asarray(0.5 * erfc(-x / math.sqrt(2.0)), dtype=np.float64)


def coint_pvalue_array(stat: npt.ArrayLike, trend: str, n_vars: int) -> npt.NDArray[np.float64]:
    """MacKinnon (1994) p-values of Engle-Granger statistics with n_vars integrated variables;
    0 at -inf (a perfect fit), NaN where the statistic is NaN."""
    t = np.asarray(stat, dtype=np.float64)
    tau_min, tau_star, tau_max = TAU_BOUNDS[trend][n_vars - 1]
    g = SMALL_P[trend][n_vars - 1]
    h = LARGE_P[trend][n_vars - 1]
    with np.errstate(invalid="ignore", over="ignore"):
        small = g[0] + t * (g[1] + t * g[2])
        large = h[0] + t * (h[1] + t * (h[2] + t * h[3]))
        p = _normal_cdf(np.where(t <= tau_star, small, large))
    p = np.where(t < tau_min, 0.0, np.where(t > tau_max, 1.0, p))
    return np.where(np.isnan(t), np.nan, p)


def coint_critical_values(nobs: int, trend: str, n_vars: int) -> dict[str, float]:
    """MacKinnon (2010) critical values at 1 %, 5 % and 10 % for a sample of nobs (the test
    passes the series length minus one); NaN without deterministic terms."""
    if trend not in CRITICAL_SURFACE:
        return dict.fromkeys(LEVELS, math.nan)
    x = 1.0 / nobs
    out = {}
    for level, (b0, b1, b2, b3) in zip(LEVELS, CRITICAL_SURFACE[trend][n_vars - 1]):
        # Horner's rule in the order numpy.polyval evaluates it.
        out[level] = float(((b3 * x + b2) * x + b1) * x + b0)
    return out
