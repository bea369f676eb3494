"""Option pricing and implied volatility over scalars, arrays, Series and DataFrames.

Every function broadcasts its arguments like NumPy and calls the core's whole-array function
once (the interpreter lock is released while it runs). The result takes the shape of the
inputs: a float when every argument is a scalar, a Series or DataFrame on the index (and
columns) of the pandas arguments when the result has their shape, an ndarray otherwise.
"""
# The overloads go from the narrowest call (numbers only: a float) to the widest (any
# array_like: an ndarray); each is also a valid call of the later ones, as intended.
# mypy: disable-error-code="overload-overlap"
from __future__ import annotations

import math
from collections.abc import Mapping
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Callable, overload

import numpy as np
import numpy.typing as npt

import _cpp_core

from ._args import as_float_array, broadcast_call
from ._typing import Flag, FlagArray, FloatArray, Number

if TYPE_CHECKING:
    import pandas as pd

    from ._typing import FrameArg, FrameFlag, SeriesArg, SeriesFlag

__all__ = [
    "implied_volatility",
    "black_price",
    "black_vega",
    "implied_normal_volatility",
    "bachelier_price",
    "sabr_implied_vol",
    "heston_call_price",
    "heston_calibrate",
    "sabr_calibrate",
    "HestonCalibration",
    "SABRCalibration",
    "VOLATILITY_VALUE_TOO_HIGH",
]

#: Returned by :func:`implied_volatility` for a price at or above the largest attainable price
#: (the largest double); a price below the intrinsic value gives ``-VOLATILITY_VALUE_TOO_HIGH``
#: divided by sqrt(T).
VOLATILITY_VALUE_TOO_HIGH = 1.7976931348623157e308


def _core(name: str) -> Callable[..., Any]:
    """The raw core function, or NotImplementedError when this build of _cpp_core lacks it."""
    fn = getattr(_cpp_core, name, None)
    if fn is None:
        raise NotImplementedError(f"this build of _cpp_core has no {name}()")
    return fn  # type: ignore[no-any-return]


def _array_or_vectorized(array_name: str, scalar_name: str) -> Callable[..., Any]:
    fn = getattr(_cpp_core, array_name, None)
    if fn is not None:
        return fn  # type: ignore[no-any-return]
    return np.vectorize(_core(scalar_name), otypes=[np.float64])


@overload
def implied_volatility(price: Number, F: Number, K: Number, T: Number, flag: Flag = ...) -> float: ...
@overload
def implied_volatility(price: SeriesArg, F: SeriesArg, K: SeriesArg, T: SeriesArg,
                       flag: SeriesFlag = ...) -> pd.Series[float]: ...
@overload
def implied_volatility(price: FrameArg, F: FrameArg, K: FrameArg, T: FrameArg,
                       flag: FrameFlag = ...) -> pd.DataFrame: ...
@overload
def implied_volatility(price: npt.ArrayLike, F: npt.ArrayLike, K: npt.ArrayLike, T: npt.ArrayLike,
                       flag: Flag | FlagArray = ...) -> FloatArray: ...


def implied_volatility(price: Any, F: Any, K: Any, T: Any, flag: Any = "call") -> Any:
    """Black implied volatility by Jäckel's "Let's be rational" method.

    Parameters
    ----------
    price : float, array_like, Series or DataFrame
        Undiscounted option price (divide a market premium by the discount factor first).
    F : float, array_like, Series or DataFrame
        Forward price of the underlying.
    K : float, array_like, Series or DataFrame
        Strike.
    T : float, array_like, Series or DataFrame
        Time to expiry in years.
    flag : {'call', 'put'}, float, array_like or Series, default 'call'
        Option type: ``'call'``/``'put'``, or a number where a negative value means a put and
        anything else a call; arrays of either kind broadcast like the other arguments.

    Returns
    -------
    float, ndarray, Series or DataFrame
        The implied volatility, shaped like the broadcast arguments (see the module notes).
        Sentinels instead of a volatility: :data:`VOLATILITY_VALUE_TOO_HIGH` (the largest
        double) for a price at or above the largest attainable price (F for a call, K for a
        put), ``-VOLATILITY_VALUE_TOO_HIGH / sqrt(T)`` (a huge negative number) for a price
        below the intrinsic value, and 0 for a price equal to it. NaN in any argument gives
        NaN.

    Raises
    ------
    ValueError
        If the shapes do not broadcast, a flag string is not 'call' or 'put', or two pandas
        arguments have different indexes.
    TypeError
        If an argument is None or not numeric.

    Notes
    -----
    Two Householder steps from Jäckel's rational initial guess give full double precision
    (P. Jäckel, "Let's be rational", Wilmott, 2015).

    Examples
    --------
    >>> import cpp_core
    >>> price = cpp_core.black_price(F=100.0, K=110.0, sigma=0.25, T=1.0, flag="put")
    >>> round(cpp_core.implied_volatility(price, F=100.0, K=110.0, T=1.0, flag="put"), 12)
    0.25
    """
    return broadcast_call(_cpp_core.implied_volatility_array,
                          {"price": price, "F": F, "K": K, "T": T}, "implied_volatility", flag,
                          scalar=_cpp_core.implied_volatility)


@overload
def black_price(F: Number, K: Number, sigma: Number, T: Number, flag: Flag = ...) -> float: ...
@overload
def black_price(F: SeriesArg, K: SeriesArg, sigma: SeriesArg, T: SeriesArg, flag: SeriesFlag = ...) -> pd.Series[float]: ...
@overload
def black_price(F: FrameArg, K: FrameArg, sigma: FrameArg, T: FrameArg, flag: FrameFlag = ...) -> pd.DataFrame: ...
@overload
def black_price(F: npt.ArrayLike, K: npt.ArrayLike, sigma: npt.ArrayLike, T: npt.ArrayLike,
                flag: Flag | FlagArray = ...) -> FloatArray: ...


def black_price(F: Any, K: Any, sigma: Any, T: Any, flag: Any = "call") -> Any:
    """Undiscounted Black (1976) option price.

    Parameters
    ----------
    F : float, array_like, Series or DataFrame
        Forward price.
    K : float, array_like, Series or DataFrame
        Strike.
    sigma : float, array_like, Series or DataFrame
        Black volatility.
    T : float, array_like, Series or DataFrame
        Time to expiry in years.
    flag : {'call', 'put'}, float, array_like or Series, default 'call'
        Option type, as in :func:`implied_volatility`.

    Returns
    -------
    float, ndarray, Series or DataFrame
        The price, shaped like the broadcast arguments; NaN where an argument is NaN.
    """
    return broadcast_call(_cpp_core.black_price_array,
                          {"F": F, "K": K, "sigma": sigma, "T": T}, "black_price", flag)


@overload
def black_vega(F: Number, K: Number, sigma: Number, T: Number) -> float: ...
@overload
def black_vega(F: SeriesArg, K: SeriesArg, sigma: SeriesArg, T: SeriesArg) -> pd.Series[float]: ...
@overload
def black_vega(F: FrameArg, K: FrameArg, sigma: FrameArg, T: FrameArg) -> pd.DataFrame: ...
@overload
def black_vega(F: npt.ArrayLike, K: npt.ArrayLike, sigma: npt.ArrayLike, T: npt.ArrayLike) -> FloatArray: ...


def black_vega(F: Any, K: Any, sigma: Any, T: Any) -> Any:
    """Black vega, the derivative of the undiscounted price with respect to sigma.

    Parameters
    ----------
    F, K, sigma, T : float, array_like, Series or DataFrame
        Forward, strike, volatility and time to expiry, as in :func:`black_price`.

    Returns
    -------
    float, ndarray, Series or DataFrame
        The vega (the same for a call and a put), shaped like the broadcast arguments.
    """
    return broadcast_call(_cpp_core.black_vega_array,
                          {"F": F, "K": K, "sigma": sigma, "T": T}, "black_vega")


@overload
def implied_normal_volatility(price: Number, F: Number, K: Number, T: Number, flag: Flag = ...) -> float: ...
@overload
def implied_normal_volatility(price: SeriesArg, F: SeriesArg, K: SeriesArg, T: SeriesArg,
                              flag: SeriesFlag = ...) -> pd.Series[float]: ...
@overload
def implied_normal_volatility(price: FrameArg, F: FrameArg, K: FrameArg, T: FrameArg,
                              flag: FrameFlag = ...) -> pd.DataFrame: ...
@overload
def implied_normal_volatility(price: npt.ArrayLike, F: npt.ArrayLike, K: npt.ArrayLike,
                              T: npt.ArrayLike, flag: Flag | FlagArray = ...) -> FloatArray: ...


def implied_normal_volatility(price: Any, F: Any, K: Any, T: Any, flag: Any = "call") -> Any:
    """Implied normal (Bachelier) volatility.

    Parameters
    ----------
    price : float, array_like, Series or DataFrame
        Undiscounted option price.
    F, K, T : float, array_like, Series or DataFrame
        Forward, strike and time to expiry in years.
    flag : {'call', 'put'}, float, array_like or Series, default 'call'
        Option type, as in :func:`implied_volatility`.

    Returns
    -------
    float, ndarray, Series or DataFrame
        The normal volatility (in price units per square root of a year), shaped like the
        broadcast arguments, with the core's sentinels for prices outside the attainable range
        and NaN for NaN input.

    Raises
    ------
    NotImplementedError
        If this build of the core has no implied normal volatility.
    """
    raw = _array_or_vectorized("implied_normal_volatility_array", "implied_normal_volatility")
    return broadcast_call(raw, {"price": price, "F": F, "K": K, "T": T},
                          "implied_normal_volatility", flag,
                          scalar=getattr(_cpp_core, "implied_normal_volatility", None))


@overload
def bachelier_price(F: Number, K: Number, sigma: Number, T: Number, flag: Flag = ...) -> float: ...
@overload
def bachelier_price(F: SeriesArg, K: SeriesArg, sigma: SeriesArg, T: SeriesArg,
                    flag: SeriesFlag = ...) -> pd.Series[float]: ...
@overload
def bachelier_price(F: FrameArg, K: FrameArg, sigma: FrameArg, T: FrameArg, flag: FrameFlag = ...) -> pd.DataFrame: ...
@overload
def bachelier_price(F: npt.ArrayLike, K: npt.ArrayLike, sigma: npt.ArrayLike, T: npt.ArrayLike,
                    flag: Flag | FlagArray = ...) -> FloatArray: ...


def bachelier_price(F: Any, K: Any, sigma: Any, T: Any, flag: Any = "call") -> Any:
    """Undiscounted Bachelier (normal model) option price.

    Parameters
    ----------
    F, K : float, array_like, Series or DataFrame
        Forward and strike.
    sigma : float, array_like, Series or DataFrame
        Normal volatility.
    T : float, array_like, Series or DataFrame
        Time to expiry in years.
    flag : {'call', 'put'}, float, array_like or Series, default 'call'
        Option type, as in :func:`implied_volatility`.

    Returns
    -------
    float, ndarray, Series or DataFrame
        The price, shaped like the broadcast arguments.

    Raises
    ------
    NotImplementedError
        If this build of the core has no Bachelier price.
    """
    raw = _core("bachelier_price_array")
    return broadcast_call(raw, {"F": F, "K": K, "sigma": sigma, "T": T}, "bachelier_price", flag)


@overload
def sabr_implied_vol(F: Number, K: Number, T: Number, alpha: Number, beta: Number, rho: Number,
                     nu: Number) -> float: ...
@overload
def sabr_implied_vol(F: SeriesArg, K: SeriesArg, T: SeriesArg, alpha: SeriesArg, beta: SeriesArg,
                     rho: SeriesArg, nu: SeriesArg) -> pd.Series[float]: ...
@overload
def sabr_implied_vol(F: FrameArg, K: FrameArg, T: FrameArg, alpha: FrameArg, beta: FrameArg,
                     rho: FrameArg, nu: FrameArg) -> pd.DataFrame: ...
@overload
def sabr_implied_vol(F: npt.ArrayLike, K: npt.ArrayLike, T: npt.ArrayLike, alpha: npt.ArrayLike,
                     beta: npt.ArrayLike, rho: npt.ArrayLike, nu: npt.ArrayLike) -> FloatArray: ...


def sabr_implied_vol(F: Any, K: Any, T: Any, alpha: Any, beta: Any, rho: Any, nu: Any) -> Any:
    """SABR Black implied volatility by Hagan et al.'s expansion (Wilmott, 2002).

    Parameters
    ----------
    F, K, T : float, array_like, Series or DataFrame
        Forward, strike and time to expiry in years.
    alpha : float or array_like
        Initial volatility level (> 0).
    beta : float or array_like
        CEV exponent in [0, 1].
    rho : float or array_like
        Correlation of forward and volatility, in (-1, 1).
    nu : float or array_like
        Volatility of volatility (>= 0).

    Returns
    -------
    float, ndarray, Series or DataFrame
        The Black volatility, shaped like the broadcast arguments. At the money (K == F) the
        expansion's limit is used. F, K, T or alpha <= 0, or nu < 0, give 0.0; rho is clamped
        to [-0.9999, 0.9999]; away from the money results are floored at 1e-4.
    """
    raw = _array_or_vectorized("sabr_implied_vol_array", "sabr_implied_vol_hagan")
    return broadcast_call(raw, {"F": F, "K": K, "T": T, "alpha": alpha, "beta": beta,
                                "rho": rho, "nu": nu}, "sabr_implied_vol",
                          scalar=_cpp_core.sabr_implied_vol_hagan)


@overload
def heston_call_price(S: Number, K: Number, T: Number, r: Number, V0: Number, kappa: Number,
                      theta: Number, sigma: Number, rho: Number) -> float: ...
@overload
def heston_call_price(S: SeriesArg, K: SeriesArg, T: SeriesArg, r: SeriesArg, V0: SeriesArg,
                      kappa: SeriesArg, theta: SeriesArg, sigma: SeriesArg, rho: SeriesArg) -> pd.Series[float]: ...
@overload
def heston_call_price(S: FrameArg, K: FrameArg, T: FrameArg, r: FrameArg, V0: FrameArg,
                      kappa: FrameArg, theta: FrameArg, sigma: FrameArg, rho: FrameArg) -> pd.DataFrame: ...
@overload
def heston_call_price(S: npt.ArrayLike, K: npt.ArrayLike, T: npt.ArrayLike, r: npt.ArrayLike,
                      V0: npt.ArrayLike, kappa: npt.ArrayLike, theta: npt.ArrayLike,
                      sigma: npt.ArrayLike, rho: npt.ArrayLike) -> FloatArray: ...


def heston_call_price(S: Any, K: Any, T: Any, r: Any, V0: Any, kappa: Any, theta: Any,
                      sigma: Any, rho: Any) -> Any:
    """Heston (1993) European call price by numerical integration of the characteristic function.

    Parameters
    ----------
    S : float, array_like, Series or DataFrame
        Spot price.
    K : float, array_like, Series or DataFrame
        Strike.
    T : float, array_like, Series or DataFrame
        Time to expiry in years.
    r : float or array_like
        Continuously compounded risk-free rate.
    V0 : float or array_like
        Initial variance.
    kappa : float or array_like
        Mean-reversion speed of the variance.
    theta : float or array_like
        Long-run variance.
    sigma : float or array_like
        Volatility of the variance.
    rho : float or array_like
        Correlation of the spot and variance shocks.

    Returns
    -------
    float, ndarray, Series or DataFrame
        The discounted call price (no dividends), shaped like the broadcast arguments.
        ``sigma == 0``, a non-positive S or K, a negative T or a NaN argument gives NaN;
        ``T == 0`` gives the payoff. The integration adapts its nodes to the decay of the
        characteristic function: accurate to 1e-8 S absolute (typically 1e-13 S) over the
        usual parameter ranges.
    """
    raw = _array_or_vectorized("heston_call_price_array", "heston_call_price")
    return broadcast_call(raw, {"S": S, "K": K, "T": T, "r": r, "V0": V0, "kappa": kappa,
                                "theta": theta, "sigma": sigma, "rho": rho},
                          "heston_call_price", scalar=_cpp_core.heston_call_price)


@dataclass(frozen=True)
class HestonCalibration:
    """Heston parameters fitted to prices, with the fit's diagnostics.

    Attributes
    ----------
    V0, kappa, theta, sigma, rho : float
        Initial variance, mean-reversion speed, long-run variance, volatility of variance and
        correlation.
    rmse : float
        Root-mean-square (weighted) pricing error at the solution.
    iterations : int
        Optimiser iterations used.
    status : int or str
        The optimiser's termination status, as the core reports it.
    """

    V0: float
    kappa: float
    theta: float
    sigma: float
    rho: float
    rmse: float
    iterations: int
    status: Any

    @property
    def params(self) -> dict[str, float]:
        """The five model parameters by name, ready for :func:`heston_call_price`."""
        return {"V0": self.V0, "kappa": self.kappa, "theta": self.theta, "sigma": self.sigma,
                "rho": self.rho}


@dataclass(frozen=True)
class SABRCalibration:
    """SABR parameters fitted to implied volatilities (beta fixed), with diagnostics.

    Attributes
    ----------
    alpha, beta, rho, nu : float
        Fitted alpha, rho and nu, and the fixed beta.
    rmse : float
        Root-mean-square (weighted) volatility error at the solution.
    iterations : int
        Optimiser iterations used.
    status : int or str
        The optimiser's termination status, as the core reports it.
    """

    alpha: float
    beta: float
    rho: float
    nu: float
    rmse: float
    iterations: int
    status: Any

    @property
    def params(self) -> dict[str, float]:
        """The four model parameters by name, ready for :func:`sabr_implied_vol`."""
        return {"alpha": self.alpha, "beta": self.beta, "rho": self.rho, "nu": self.nu}


def _starting_point(x0: Any, names: tuple[str, ...]) -> npt.NDArray[np.float64] | None:
    if x0 is None:
        return None
    if isinstance(x0, Mapping):
        missing = [n for n in names if n not in x0]
        if missing:
            raise ValueError(f"x0 lacks {', '.join(missing)}")
        x0 = [x0[n] for n in names]
    arr = as_float_array(x0, "x0")
    if arr.shape != (len(names),):
        raise ValueError(f"x0 must hold {len(names)} values ({', '.join(names)}), "
                         f"got shape {arr.shape}")
    return arr


def _number_or_array(value: Any, name: str) -> Any:
    arr = as_float_array(value, name)
    return float(arr) if arr.ndim == 0 else arr


def _iterations(value: Any) -> int:
    return int(value) if value is not None and math.isfinite(value) else -1


def heston_calibrate(S: Any, K: Any, T: Any, r: Any, prices: Any, *, x0: Any = None,
                     weights: Any = None, **options: Any) -> HestonCalibration:
    """Fit the Heston parameters to a set of call prices.

    Parameters
    ----------
    S : float
        Spot price.
    K, T : array_like or Series
        Strikes and times to expiry of the quotes.
    r : float
        Continuously compounded risk-free rate.
    prices : array_like or Series
        Discounted call prices of the quotes.
    x0 : mapping or sequence of 5 floats, optional
        Starting point (V0, kappa, theta, sigma, rho); the core's default when omitted.
    weights : array_like, optional
        Weight of each quote in the least-squares objective.
    **options
        Passed to the core's ``heston_calibrate`` unchanged (tolerances, iteration limits).

    Returns
    -------
    HestonCalibration
        The fitted parameters, the RMSE, the iteration count and the status.

    Raises
    ------
    NotImplementedError
        If this build of the core has no Heston calibration.
    """
    raw = _core("heston_calibrate")
    names = ("V0", "kappa", "theta", "sigma", "rho")
    start = _starting_point(x0, names)
    w = None if weights is None else as_float_array(weights, "weights")
    fit = raw(_number_or_array(S, "S"), as_float_array(K, "K"), _number_or_array(T, "T"),
              _number_or_array(r, "r"), as_float_array(prices, "prices"), x0=start, weights=w,
              **options)
    return HestonCalibration(V0=float(fit["V0"]), kappa=float(fit["kappa"]),
                             theta=float(fit["theta"]), sigma=float(fit["sigma"]),
                             rho=float(fit["rho"]), rmse=float(fit["rmse"]),
                             iterations=_iterations(fit.get("iterations")),
                             status=fit.get("status"))


def sabr_calibrate(F: Any, K: Any, T: Any, vols: Any, beta: float, *, x0: Any = None,
                   weights: Any = None, **options: Any) -> SABRCalibration:
    """Fit SABR's alpha, rho and nu to one smile of Black implied volatilities, beta fixed.

    Parameters
    ----------
    F : float
        Forward.
    K : array_like or Series
        Strikes of the quotes.
    T : float
        Time to expiry in years.
    vols : array_like or Series
        Black implied volatilities of the quotes.
    beta : float
        The fixed CEV exponent in [0, 1].
    x0 : mapping or sequence of 3 floats, optional
        Starting point (alpha, rho, nu); the core's default when omitted.
    weights : array_like, optional
        Weight of each quote in the least-squares objective.
    **options
        Passed to the core's ``sabr_calibrate`` unchanged.

    Returns
    -------
    SABRCalibration
        The fitted parameters, the RMSE, the iteration count and the status.

    Raises
    ------
    NotImplementedError
        If this build of the core has no SABR calibration.
    """
    raw = _core("sabr_calibrate")
    names = ("alpha", "rho", "nu")
    start = _starting_point(x0, names)
    w = None if weights is None else as_float_array(weights, "weights")
    fit = raw(_number_or_array(F, "F"), as_float_array(K, "K"), _number_or_array(T, "T"),
              as_float_array(vols, "vols"), float(beta), x0=start, weights=w, **options)
    return SABRCalibration(alpha=float(fit["alpha"]), beta=float(beta), rho=float(fit["rho"]),
                           nu=float(fit["nu"]), rmse=float(fit["rmse"]),
                           iterations=_iterations(fit.get("iterations")),
                           status=fit.get("status"))
