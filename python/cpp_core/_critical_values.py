"""Published response surfaces for the p-values and critical values of the ADF and KPSS tests.

ADF p-values: MacKinnon (1994), "Approximate asymptotic distribution functions for unit-root
and cointegration tests", Journal of Business & Economic Statistics 12(2), 167-176, table 3 for
one integrated series (N = 1), with the constant, linear and quadratic trend ("ctt") rows
as statsmodels tabulates them. Below tau_star the small-p surface Phi(g0 + g1 t + g2 t^2) is used,
above it the large-p surface Phi(g0 + g1 t + g2 t^2 + g3 t^3); beyond [tau_min, tau_max] the
p-value is 0 or 1. The scaled coefficients are written as products exactly as the paper prints
them (coefficient times its power of ten), which is also how statsmodels forms them.

ADF critical values: MacKinnon (2010), "Critical values for cointegration tests", Queen's
University Economics Working Paper 1227, table 2 (N = 1): c(T) = b_inf + b1/T + b2/T^2 + b3/T^3
at the 1 %, 5 % and 10 % levels; the no-constant row is the 1996 one, which the 2010 paper kept.

KPSS: the upper-tail critical values of Kwiatkowski, Phillips, Schmidt and Shin (1992), table 1,
with the p-value linearly interpolated between the tabulated levels and clipped to
[0.01, 0.10] outside them.
"""
from __future__ import annotations

import math

import numpy as np
import numpy.typing as npt

# regression -> (tau_min, tau_star, tau_max)
ADF_TAU_BOUNDS: dict[str, tuple[float, float, float]] = {
    "n": (-19.04, -1.04, math.inf),
    "c": (-18.83, -1.61, 2.74),
    "ct": (-16.18, -2.89, 0.7),
    "ctt": (-17.17, -3.21, 0.54),
}
# Small-p coefficients (g0, g1, g2), scaled by (1, 1, 1e-2).
ADF_SMALL_P: dict[str, tuple[float, float, float]] = {
    "n": (0.6344, 1.2378, 3.2496 * 1e-2),
    "c": (2.1659, 1.4412, 3.8269 * 1e-2),
    "ct": (3.2512, 1.6047, 4.9588 * 1e-2),
    "ctt": (4.0003, 1.658, 4.8288 * 1e-2),
}
# Large-p coefficients (g0, g1, g2, g3), scaled by (1, 1e-1, 1e-1, 1e-2).
ADF_LARGE_P: dict[str, tuple[float, float, float, float]] = {
    "n": (0.4797, 9.3557 * 1e-1, -0.6999 * 1e-1, 3.3066 * 1e-2),
    "c": (1.7339, 9.3202 * 1e-1, -1.2745 * 1e-1, -1.0368 * 1e-2),
    "ct": (2.5261, 6.1654 * 1e-1, -3.7956 * 1e-1, -6.0285 * 1e-2),
    "ctt": (3.0778, 4.9529 * 1e-1, -4.1477 * 1e-1, -5.9359 * 1e-2),
}
# (b_inf, b1, b2, b3) at the 1 %, 5 % and 10 % levels.
ADF_CRITICAL_SURFACE: dict[str, tuple[tuple[float, float, float, float], ...]] = {
    "n": ((-2.56574, -2.2358, -3.627, 0.0),
          (-1.94100, -0.2686, -3.365, 31.223),
          (-1.61682, 0.2656, -2.714, 25.364)),
    "c": ((-3.43035, -6.5393, -16.786, -79.433),
          (-2.86154, -2.8903, -4.234, -40.040),
          (-2.56677, -1.5384, -2.809, 0.0)),
    "ct": ((-3.95877, -9.0531, -28.428, -134.155),
           (-3.41049, -4.3904, -9.036, -45.374),
           (-3.12705, -2.5856, -3.925, -22.380)),
    "ctt": ((-4.37113, -11.5882, -35.819, -334.047),
            (-3.83239, -5.9057, -12.490, -118.284),
            (-3.55326, -3.6596, -5.293, -63.559)),
}
LEVELS = ("1%", "5%", "10%")

# KPSS: critical values at the 10 %, 5 %, 2.5 % and 1 % levels (increasing).
KPSS_CRITICAL: dict[str, tuple[float, float, float, float]] = {
    "c": (0.347, 0.463, 0.574, 0.739),
    "ct": (0.119, 0.146, 0.176, 0.216),
}
KPSS_LEVELS = (0.10, 0.05, 0.025, 0.01)


def _normal_cdf(x: npt.NDArray[np.float64]) -> npt.NDArray[np.float64]:
    # Phi(x) = erfc(-x / sqrt 2) / 2, accurate in both tails; NaN stays NaN.
    erfc = np.frompyfunc(math.erfc, 1, 1)
    return np.asarray(0.5 * erfc(-x / math.sqrt(2.0)), dtype=np.float64)


def adf_pvalue_array(stat: npt.ArrayLike, regression: str) -> npt.NDArray[np.float64]:
    """MacKinnon (1994) p-values for an array of ADF statistics; NaN where the statistic is NaN."""
    t = np.asarray(stat, dtype=np.float64)
    tau_min, tau_star, tau_max = ADF_TAU_BOUNDS[regression]
    g = ADF_SMALL_P[regression]
    small = g[0] + t * (g[1] + t * g[2])
    h = ADF_LARGE_P[regression]
    large = h[0] + t * (h[1] + t * (h[2] + t * h[3]))
    with np.errstate(invalid="ignore"):
        p = _normal_cdf(np.where(t <= tau_star, small, large))
        p = np.where(t > tau_max, 1.0, p)
        p = np.where(t < tau_min, 0.0, p)
    return np.asarray(p, dtype=np.float64)


def adf_pvalue_scalar(t: float, regression: str) -> float:
    """adf_pvalue_array for one statistic, without the array machinery."""
    if t != t:
        return math.nan
    tau_min, tau_star, tau_max = ADF_TAU_BOUNDS[regression]
    if t > tau_max:
        return 1.0
    if t < tau_min:
        return 0.0
    if t <= tau_star:
        g = ADF_SMALL_P[regression]
        z = g[0] + t * (g[1] + t * g[2])
    else:
        h = ADF_LARGE_P[regression]
        z = h[0] + t * (h[1] + t * (h[2] + t * h[3]))
    return 0.5 * math.erfc(-z / math.sqrt(2.0))


def adf_critical_values_array(nobs: npt.NDArray[np.float64], regression: str
                              ) -> dict[str, npt.NDArray[np.float64]]:
    """adf_critical_values for an array of sample sizes; NaN where nobs is not positive."""
    n = np.asarray(nobs, dtype=np.float64)
    with np.errstate(divide="ignore", invalid="ignore"):
        x = np.where(n > 0, 1.0 / n, np.nan)
    return {level: ((b3 * x + b2) * x + b1) * x + b0
            for level, (b0, b1, b2, b3) in zip(LEVELS, ADF_CRITICAL_SURFACE[regression])}


def adf_critical_values(nobs: float, regression: str) -> dict[str, float]:
    """MacKinnon (2010) finite-sample critical values; NaN when nobs is not positive."""
    out = {}
    for level, (b0, b1, b2, b3) in zip(LEVELS, ADF_CRITICAL_SURFACE[regression]):
        if not nobs > 0:
            out[level] = math.nan
            continue
        x = 1.0 / nobs
        out[level] = float(((b3 * x + b2) * x + b1) * x + b0)
    return out


def kpss_pvalue_array(stat: npt.ArrayLike, regression: str) -> npt.NDArray[np.float64]:
    """Interpolated KPSS p-values, clipped to [0.01, 0.10]; NaN where the statistic is NaN."""
    t = np.asarray(stat, dtype=np.float64)
    return np.asarray(np.interp(t, KPSS_CRITICAL[regression], KPSS_LEVELS), dtype=np.float64)


def kpss_critical_values(regression: str) -> dict[str, float]:
    crit = KPSS_CRITICAL[regression]
    return {"10%": crit[0], "5%": crit[1], "2.5%": crit[2], "1%": crit[3]}
