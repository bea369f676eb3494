"""cpp_core: fast, exact numerics for quantitative research, with a NumPy and pandas face.

The numerics live in the C++ extension module ``_cpp_core`` (importable on its own as the fast
core, with positional arguments and dict results); this package adds keyword-friendly
signatures, pandas index and column handling, result objects, and statsmodels-grade p-values
and critical values for the ADF and KPSS tests.
"""
from __future__ import annotations

from importlib.metadata import PackageNotFoundError, version

from .options import (
    VOLATILITY_VALUE_TOO_HIGH,
    Greeks,
    HestonCalibration,
    SABRCalibration,
    bachelier_greeks,
    bachelier_price,
    black_greeks,
    black_price,
    black_vega,
    heston_calibrate,
    heston_call_price,
    heston_price,
    implied_normal_volatility,
    implied_volatility,
    sabr_calibrate,
    sabr_implied_vol,
)
from .regression import rolling_ols
from .unitroot import (
    InterpolationWarning,
    ADFResult,
    KPSSResult,
    adf,
    adf_critical_values,
    adf_panel,
    adf_pvalue,
    kpss,
    kpss_critical_values,
    kpss_panel,
    kpss_pvalue,
)

try:
    __version__ = version("cpp-core")
except PackageNotFoundError:  # pragma: no cover - running from a source tree
    __version__ = "0+unknown"

__all__ = [
    "ADFResult",
    "Greeks",
    "HestonCalibration",
    "InterpolationWarning",
    "KPSSResult",
    "SABRCalibration",
    "VOLATILITY_VALUE_TOO_HIGH",
    "adf",
    "adf_critical_values",
    "adf_panel",
    "adf_pvalue",
    "bachelier_greeks",
    "bachelier_price",
    "black_greeks",
    "black_price",
    "black_vega",
    "heston_calibrate",
    "heston_call_price",
    "heston_price",
    "implied_normal_volatility",
    "implied_volatility",
    "kpss",
    "kpss_critical_values",
    "kpss_panel",
    "kpss_pvalue",
    "rolling_ols",
    "sabr_calibrate",
    "sabr_implied_vol",
]
