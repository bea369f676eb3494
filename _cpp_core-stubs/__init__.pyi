"""Optimization module with Jackel IV and Heston Calibration"""

import typing

import numpy
import numpy.typing

# The six scalar functions. implied_volatility and heston_call_price take their arguments by
# position only; the others accept positional or keyword arguments.

def implied_volatility(
    arg0: typing.SupportsFloat | typing.SupportsIndex,
    arg1: typing.SupportsFloat | typing.SupportsIndex,
    arg2: typing.SupportsFloat | typing.SupportsIndex,
    arg3: typing.SupportsFloat | typing.SupportsIndex,
    arg4: typing.SupportsFloat | typing.SupportsIndex,
    /,
) -> float:
    """Jäckel IV"""

def heston_call_price(
    arg0: typing.SupportsFloat | typing.SupportsIndex,
    arg1: typing.SupportsFloat | typing.SupportsIndex,
    arg2: typing.SupportsFloat | typing.SupportsIndex,
    arg3: typing.SupportsFloat | typing.SupportsIndex,
    arg4: typing.SupportsFloat | typing.SupportsIndex,
    arg5: typing.SupportsFloat | typing.SupportsIndex,
    arg6: typing.SupportsFloat | typing.SupportsIndex,
    arg7: typing.SupportsFloat | typing.SupportsIndex,
    arg8: typing.SupportsFloat | typing.SupportsIndex,
    /,
) -> float:
    """Heston Pricing (Trapezoidal)"""

def sabr_implied_vol_hagan(
    F: typing.SupportsFloat | typing.SupportsIndex,
    K: typing.SupportsFloat | typing.SupportsIndex,
    T: typing.SupportsFloat | typing.SupportsIndex,
    alpha: typing.SupportsFloat | typing.SupportsIndex,
    beta: typing.SupportsFloat | typing.SupportsIndex,
    rho: typing.SupportsFloat | typing.SupportsIndex,
    nu: typing.SupportsFloat | typing.SupportsIndex,
) -> float:
    """SABR Implied Volatility (Hagan 2002)"""

def rolling_ols(
    y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    x1: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    x2: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    window: typing.SupportsInt | typing.SupportsIndex,
    min_obs: typing.SupportsInt | typing.SupportsIndex,
    ridge_lambda: typing.SupportsFloat | typing.SupportsIndex = 0.0,
) -> dict[str, numpy.typing.NDArray[numpy.float64]]:
    """Rolling OLS (3 Regressors)"""

def fast_adf(
    y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    max_lag: typing.SupportsInt | typing.SupportsIndex,
    regression: str = 'c',
    autolag: str = 'AIC',
) -> dict[str, float]:
    """Fast Augmented Dickey-Fuller Test"""

def fast_kpss(
    y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    regression: str = 'c',
    nlags: str = 'auto',
) -> dict[str, float]:
    """Fast KPSS Test"""

# Array counterparts: NumPy broadcasting over the arguments, a float64 result of the broadcast
# shape, element for element equal to the scalar functions; the interpreter lock is released
# while they compute.

def implied_volatility_array(
    price: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    F: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    K: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    T: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    theta: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
) -> numpy.typing.NDArray[numpy.float64]:
    """Jäckel IV over broadcast arrays"""

def black_price_array(
    F: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    K: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    sigma: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    T: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    theta: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
) -> numpy.typing.NDArray[numpy.float64]:
    """Undiscounted Black price over broadcast arrays"""

def black_vega_array(
    F: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    K: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    sigma: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    T: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
) -> numpy.typing.NDArray[numpy.float64]:
    """Black vega over broadcast arrays"""

def fast_adf_panel(
    Y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    max_lag: typing.SupportsInt | typing.SupportsIndex,
    regression: str = 'c',
    autolag: str = 'AIC',
    axis: typing.SupportsInt | typing.SupportsIndex = 1,
) -> dict[str, numpy.typing.NDArray[numpy.float64]]:
    """Fast Augmented Dickey-Fuller Test over a panel (axis=1: each row is a series)"""

def fast_kpss_panel(
    Y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    regression: str = 'c',
    nlags: str = 'auto',
    axis: typing.SupportsInt | typing.SupportsIndex = 1,
) -> dict[str, numpy.typing.NDArray[numpy.float64]]:
    """Fast KPSS Test over a panel (axis=1: each row is a series)"""

# Implied normal (Bachelier) volatility (Jäckel 2017) and the Bachelier price: any real F and K,
# negative included; the same sentinels as implied_volatility at and below the intrinsic value,
# no maximum price. The array forms broadcast and release the interpreter lock.

def implied_normal_volatility(
    arg0: typing.SupportsFloat | typing.SupportsIndex,
    arg1: typing.SupportsFloat | typing.SupportsIndex,
    arg2: typing.SupportsFloat | typing.SupportsIndex,
    arg3: typing.SupportsFloat | typing.SupportsIndex,
    arg4: typing.SupportsFloat | typing.SupportsIndex,
    /,
) -> float:
    """Implied normal (Bachelier) volatility of an undiscounted price (Jäckel 2017)"""

def implied_normal_volatility_array(
    price: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    F: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    K: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    T: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    theta: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
) -> numpy.typing.NDArray[numpy.float64]:
    """Implied normal (Bachelier) volatility over broadcast arrays"""

def bachelier_price_array(
    F: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    K: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    sigma: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    T: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    theta: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
) -> numpy.typing.NDArray[numpy.float64]:
    """Undiscounted Bachelier price over broadcast arrays"""
