"""Option pricing and implied volatility over scalars, arrays, Series and DataFrames.

Every function broadcasts its arguments like NumPy and calls the core's whole-array function
once (the interpreter lock is released while it runs). The result takes the shape of the
inputs: a float when every argument is a scalar, a Series or DataFrame on the index (and
columns) of the pandas arguments when the result has their shape, an ndarray otherwise.
"""
from __future__ import annotations

import math
import sys
import warnings
from collections.abc import Mapping
from dataclasses import dataclass, field
from typing import Any, Callable

import numpy as np
import numpy.typing as npt

import _cpp_core

from . import _args
from ._args import as_float_array, broadcast_call, is_series, option_flag

__all__ = [
    "implied_volatility",
    "black_price",
    "black_vega",
    "implied_normal_volatility",
    "bachelier_price",
    "sabr_implied_vol",
    "heston_call_price",
    "heston_price",
    "heston_calibrate",
    "sabr_calibrate",
    "HestonCalibration",
    "SABRCalibration",
    "Greeks",
    "black_greeks",
    "bachelier_greeks",
    "VOLATILITY_VALUE_TOO_HIGH",
]

#: Returned by :func:`implied_volatility` for a price at or above the largest attainable price
#: (the largest double); a price below the intrinsic value gives ``-VOLATILITY_VALUE_TOO_HIGH``
#: divided by sqrt(T).
VOLATILITY_VALUE_TOO_HIGH = 1.7976931348623157e308


_ERRORS_CHOICES = ("warn", "coerce", "raise", "sentinel")


def _discount_factor(discount: Any, r: Any, T: Any) -> Any:
    """The discount factor to expiry from ``discount`` or a continuously compounded rate ``r``
    (one of them, or neither: 1); None when neither is given."""
    if discount is not None and r is not None:
        raise ValueError("give the discount factor or the rate r, not both")
    if r is not None:
        return np.exp(-as_float_array(r, "r") * as_float_array(T, "T"))
    if discount is not None:
        d = as_float_array(discount, "discount")
        if not np.all(d > 0):
            raise ValueError("discount must be positive (a discount factor such as 0.98)")
        return d
    return None


def _undiscounted(price: Any, discount: Any, r: Any, T: Any) -> Any:
    d = _discount_factor(discount, r, T)
    if d is None:
        return price
    undiscounted = as_float_array(price, "price") / d
    # Keep the pandas index of a Series or DataFrame price for the result.
    if _args.is_pandas(price):
        frame: Any = price
        extra = {"columns": frame.columns} if _args.is_frame(frame) else {"name": frame.name}
        return frame.__class__(undiscounted, index=frame.index, **extra)
    return float(undiscounted) if undiscounted.ndim == 0 else undiscounted


def _discounted(value: Any, discount: Any, r: Any, T: Any) -> Any:
    d = _discount_factor(discount, r, T)
    if d is None:
        return value
    if isinstance(value, float):
        return value * float(d) if np.ndim(d) == 0 else value * d
    return value * d


def _sentinel_screen(name: str, errors: str, has_maximum: bool) -> Callable[[Any], Any] | None:
    """What happens to the core's sentinels instead of a volatility: a price below the intrinsic
    value gives a negative number (-DBL_MAX/sqrt(T), -inf for T < 1), one at or above the largest
    attainable price DBL_MAX. "warn": NaN and one warning naming the quotes; "coerce": NaN;
    "raise": ValueError naming the first; "sentinel": the raw numbers."""
    if errors not in _ERRORS_CHOICES:
        raise ValueError(f"errors must be one of {', '.join(map(repr, _ERRORS_CHOICES))}, "
                         f"got {errors!r}")
    if errors == "sentinel":
        return None

    def screen(out: Any) -> Any:
        if isinstance(out, float):
            if not (out < 0 or out == VOLATILITY_VALUE_TOO_HIGH):
                return out
            arr = np.asarray(out)
        else:
            arr = out
        below = arr < 0
        above = arr == VOLATILITY_VALUE_TOO_HIGH
        if not (below.any() or above.any()):
            return out
        if errors == "raise":
            first = np.argwhere(below | above)[0]
            where = f" at index {tuple(int(i) for i in first)}" if arr.ndim else ""
            what = ("lies below its intrinsic value" if below[tuple(first)] else
                    "is at or above the largest price the option can have")
            raise ValueError(f"{name}: the price{where} {what}: it has no volatility")
        if errors == "warn":
            parts = []
            top = ("at or above the maximum price (F for a call, K for a put)" if has_maximum
                   else "where the volatility overflows")
            for mask, what in ((below, "below the intrinsic value"), (above, top)):
                count = int(np.count_nonzero(mask))
                if count:
                    first = tuple(int(i) for i in np.argwhere(mask)[0])
                    at = f" (first at index {first})" if arr.ndim else ""
                    parts.append(f"{count} {'quote lies' if count == 1 else 'quotes lie'} "
                                 f"{what}{at}")
            warnings.warn(f"{name}: {' and '.join(parts)}; their volatility is NaN "
                          "(errors='sentinel' keeps the raw values, errors='raise' raises)",
                          RuntimeWarning, stacklevel=4)
        if isinstance(out, float):
            return math.nan
        return np.where(below | above, np.nan, arr)

    return screen


def implied_volatility(price: Any, F: Any, K: Any, T: Any, flag: Any = "call", *,
                       discount: Any = None, r: Any = None, errors: str = "warn") -> Any:
    """Black implied volatility by Jäckel's "Let's be rational" method.

    Parameters
    ----------
    price : float, array_like, Series or DataFrame
        Option premium: undiscounted (forward premium) unless ``discount`` or ``r`` is given.
    F : float, array_like, Series or DataFrame
        Forward price of the underlying.
    K : float, array_like, Series or DataFrame
        Strike.
    T : float, array_like, Series or DataFrame
        Time to expiry in years.
    flag : str, float, array_like or Series, default 'call'
        Option type: ``'call'``/``'c'`` or ``'put'``/``'p'`` in any case (``'C'``, ``'P'``), or a
        number, +1 a call and -1 a put (any negative value a put, anything else a call); arrays
        of either kind broadcast like the other arguments.
    discount : float or array_like, optional
        Discount factor to expiry: ``price`` is then the discounted premium (divided by it).
    r : float or array_like, optional
        Continuously compounded rate instead of ``discount`` (discount factor exp(-r T)).
    errors : {'warn', 'coerce', 'raise', 'sentinel'}, default 'warn'
        Prices with no volatility, below the intrinsic value or at or above the largest
        attainable price (F for a call, K for a put): ``'warn'`` makes them NaN with one
        RuntimeWarning that counts them and names the first of each kind, ``'coerce'`` makes
        them NaN silently, ``'raise'`` raises ValueError naming the first, ``'sentinel'``
        returns the core's raw values (:data:`VOLATILITY_VALUE_TOO_HIGH` at or above the
        maximum, ``-VOLATILITY_VALUE_TOO_HIGH / sqrt(T)`` below the intrinsic value, which is
        ``-inf`` for T < 1).

    Returns
    -------
    float, ndarray, Series or DataFrame
        The implied volatility, shaped like the broadcast arguments (see the module notes); 0
        for a price equal to the intrinsic value; NaN in any argument gives NaN.

    Raises
    ------
    ValueError
        If the shapes do not broadcast, a flag is not one of the words above, two pandas
        arguments have different indexes, both ``discount`` and ``r`` are given, or
        ``errors='raise'`` and a price has no volatility.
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
    screen = _sentinel_screen("implied_volatility", errors, has_maximum=True)
    if discount is not None or r is not None:
        price = _undiscounted(price, discount, r, T)
    return broadcast_call(_cpp_core.implied_volatility_array,
                          {"price": price, "F": F, "K": K, "T": T}, "implied_volatility", flag,
                          scalar=_cpp_core.implied_volatility, post=screen)


def black_price(F: Any, K: Any, sigma: Any, T: Any, flag: Any = "call", *,
                discount: Any = None, r: Any = None) -> Any:
    """Black (1976) option price: undiscounted, or the premium with ``discount`` or ``r``.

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
    flag : str, float, array_like or Series, default 'call'
        Option type, as in :func:`implied_volatility`.
    discount, r : float or array_like, optional
        Discount factor to expiry, or a continuously compounded rate for exp(-r T): the result
        is then the discounted premium.

    Returns
    -------
    float, ndarray, Series or DataFrame
        The price, shaped like the broadcast arguments; NaN where an argument is NaN.
    """
    price = broadcast_call(_cpp_core.black_price_array,
                           {"F": F, "K": K, "sigma": sigma, "T": T}, "black_price", flag)
    return _discounted(price, discount, r, T)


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


def implied_normal_volatility(price: Any, F: Any, K: Any, T: Any, flag: Any = "call", *,
                              discount: Any = None, r: Any = None, errors: str = "warn") -> Any:
    """Implied normal (Bachelier) volatility.

    Parameters
    ----------
    price : float, array_like, Series or DataFrame
        Option premium: undiscounted unless ``discount`` or ``r`` is given.
    F, K, T : float, array_like, Series or DataFrame
        Forward, strike and time to expiry in years.
    flag : str, float, array_like or Series, default 'call'
        Option type, as in :func:`implied_volatility`.
    discount, r : float or array_like, optional
        As in :func:`implied_volatility`.
    errors : {'warn', 'coerce', 'raise', 'sentinel'}, default 'warn'
        Prices below the intrinsic value (the Bachelier price has no maximum), as in
        :func:`implied_volatility`.

    Returns
    -------
    float, ndarray, Series or DataFrame
        The normal volatility (in price units per square root of a year), shaped like the
        broadcast arguments; NaN for NaN input.

    """
    raw = _cpp_core.implied_normal_volatility_array
    screen = _sentinel_screen("implied_normal_volatility", errors, has_maximum=False)
    if discount is not None or r is not None:
        price = _undiscounted(price, discount, r, T)
    return broadcast_call(raw, {"price": price, "F": F, "K": K, "T": T},
                          "implied_normal_volatility", flag,
                          scalar=_cpp_core.implied_normal_volatility,
                          post=screen)


def bachelier_price(F: Any, K: Any, sigma: Any, T: Any, flag: Any = "call", *,
                    discount: Any = None, r: Any = None) -> Any:
    """Bachelier (normal model) option price: undiscounted, or the premium with ``discount``
    or ``r``.

    Parameters
    ----------
    F, K : float, array_like, Series or DataFrame
        Forward and strike.
    sigma : float, array_like, Series or DataFrame
        Normal volatility.
    T : float, array_like, Series or DataFrame
        Time to expiry in years.
    flag : str, float, array_like or Series, default 'call'
        Option type, as in :func:`implied_volatility`.
    discount, r : float or array_like, optional
        As in :func:`black_price`.

    Returns
    -------
    float, ndarray, Series or DataFrame
        The price, shaped like the broadcast arguments.

    """
    raw = _cpp_core.bachelier_price_array
    price = broadcast_call(raw, {"F": F, "K": K, "sigma": sigma, "T": T}, "bachelier_price",
                           flag)
    return _discounted(price, discount, r, T)


def sabr_implied_vol(F: Any, K: Any, T: Any, alpha: Any, beta: Any, rho: Any, nu: Any,
                     shift: Any = 0.0) -> Any:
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
    shift : float or array_like, default 0
        Displacement of the forward and the strike (shifted SABR, as QuantLib's
        ``shiftedSabrVolatility``): the Black volatility of F + shift struck at K + shift, for
        negative rates above -shift.

    Returns
    -------
    float, ndarray, Series or DataFrame
        The Black volatility (of the shifted forward), shaped like the broadcast arguments. At
        the money (K == F) the expansion's limit is used. F + shift, K + shift, T or alpha <= 0,
        or nu < 0, give 0.0; rho is clamped to [-0.9999, 0.9999]; away from the money results
        are floored at 1e-4.
    """
    raw = _cpp_core.sabr_implied_vol_array
    return broadcast_call(raw, {"F": F, "K": K, "T": T, "alpha": alpha, "beta": beta,
                                "rho": rho, "nu": nu, "shift": shift}, "sabr_implied_vol",
                          scalar=_cpp_core.sabr_implied_vol_hagan)


def heston_call_price(S: Any, K: Any, T: Any, r: Any, V0: Any, kappa: Any, theta: Any,
                      sigma: Any, rho: Any, q: Any = 0.0) -> Any:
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
    q : float or array_like, default 0.0
        Continuous dividend yield (see :func:`heston_price`, which also prices puts).

    Returns
    -------
    float, ndarray, Series or DataFrame
        The discounted call price, shaped like the broadcast arguments.
        ``sigma == 0``, a non-positive S or K, a negative T or a NaN argument gives NaN;
        ``T == 0`` gives the payoff. The integration adapts its nodes to the decay of the
        characteristic function: accurate to 1e-8 S absolute (typically 1e-13 S) over the
        usual parameter ranges.
    """
    if type(q) in (float, int) and q == 0:
        return broadcast_call(_cpp_core.heston_call_price_array,
                              {"S": S, "K": K, "T": T, "r": r, "V0": V0, "kappa": kappa,
                               "theta": theta, "sigma": sigma, "rho": rho},
                              "heston_call_price", scalar=_cpp_core.heston_call_price)
    return heston_price(S, K, T, r, V0, kappa, theta, sigma, rho, q=q, flag="call")


def heston_price(S: Any, K: Any, T: Any, r: Any, V0: Any, kappa: Any, theta: Any, sigma: Any,
                 rho: Any, q: Any = 0.0, flag: Any = "call") -> Any:
    """Heston (1993) European call or put with a continuous dividend yield.

    As QuantLib's ``AnalyticHestonEngine`` with flat rate and dividend curves: the forward is
    ``S * exp((r - q) * T)`` and the premium is discounted by ``exp(-r * T)``.

    Parameters
    ----------
    S, K, T : float, array_like, Series or DataFrame
        Spot, strike and time to expiry in years.
    r, q : float, array_like, Series or DataFrame
        Continuously compounded risk-free rate and dividend yield (per quote if arrays).
    V0, kappa, theta, sigma, rho : float or array_like
        Initial variance, mean-reversion speed, long-run variance, volatility of the variance
        and correlation.
    flag : {'call', 'put'}, float, array_like or Series, default 'call'
        Option type, as in :func:`implied_volatility`.

    Returns
    -------
    float, ndarray, Series or DataFrame
        The discounted price, shaped like the broadcast arguments. Accurate to 1e-8 S
        (typically 1e-13 S) for K / (S e^{-qT}) in [1/4, 4], T from a day to 30 years,
        r in [-0.02, 0.15], q in [-0.05, 0.15], V0 and theta in [1e-4, 1], kappa in [0.01, 20],
        sigma in [0.01, 3], rho in [-0.99, 0.99]; the price lies within its no-arbitrage
        bounds. ``sigma == 0``, a non-positive S or K, a negative T or a NaN argument gives
        NaN; ``T == 0`` gives the payoff.

    Examples
    --------
    >>> import cpp_core
    >>> p = cpp_core.heston_price(100.0, 95.0, 0.5, 0.03, 0.04, 2.0, 0.04, 0.5, -0.7,
    ...                           q=0.015, flag="put")
    >>> round(p, 6)
    3.128045
    """
    return broadcast_call(_cpp_core.heston_price_array,
                          {"S": S, "K": K, "T": T, "r": r, "q": q, "V0": V0, "kappa": kappa,
                           "theta": theta, "sigma": sigma, "rho": rho}, "heston_price", flag,
                          scalar=_cpp_core.heston_price)


@dataclass(frozen=True)
class HestonCalibration:
    """Heston parameters fitted to prices, with the fit's diagnostics.

    Attributes
    ----------
    V0, kappa, theta, sigma, rho : float
        Initial variance, mean-reversion speed, long-run variance, volatility of variance and
        correlation.
    rmse : float
        Root-mean-square (weighted) error of the objective at the solution: price error, or
        implied-volatility error with ``objective="implied_vol"``.
    iterations : int
        Optimiser iterations used.
    status : str
        ``"converged"``, ``"poor fit"`` (converged, but the RMS implied-volatility error exceeds
        both 0.02 and 5% of the RMS market volatility), ``"max_iterations"`` or
        ``"no_progress"``.
    model_values, errors, iv_errors : ndarray or Series
        Per quote: the model's discounted price, its error against the quote, and the error of
        its Black implied volatility (NaN where the model price has none); Series on the index
        of ``prices`` when that was a Series.
    price_rmse, iv_rmse : float
        Weighted RMS price and implied-volatility errors, whatever the objective.
    """

    V0: float
    kappa: float
    theta: float
    sigma: float
    rho: float
    rmse: float
    iterations: int
    status: Any
    model_values: Any = field(default=None, repr=False)
    errors: Any = field(default=None, repr=False)
    iv_errors: Any = field(default=None, repr=False)
    price_rmse: float = math.nan
    iv_rmse: float = math.nan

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
        Fitted alpha, rho and nu (or the values they were held at), and the fixed beta.
    rmse : float
        Root-mean-square (weighted) volatility error at the solution.
    iterations : int
        Optimiser iterations used.
    status : str
        ``'converged'``, ``'poor fit'`` (the solver stopped, but the RMS error exceeds 2% of the
        mean market volatility: the smile is not one SABR can make), ``'max_iterations'`` or
        ``'no_progress'``.
    model_values : ndarray or Series
        The fitted model volatility of each quote (a Series on the quotes' index when the
        volatilities came as one).
    errors : ndarray or Series
        Model minus market volatility of each quote.
    shift : float
        The shift the fit used (0 for plain SABR).
    """

    alpha: float
    beta: float
    rho: float
    nu: float
    rmse: float
    iterations: int
    status: Any
    model_values: Any = None
    errors: Any = None
    shift: float = 0.0

    @property
    def params(self) -> dict[str, float]:
        """The model parameters by name, ready for :func:`sabr_implied_vol`."""
        return {"alpha": self.alpha, "beta": self.beta, "rho": self.rho, "nu": self.nu,
                "shift": self.shift}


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


def heston_calibrate(S: Any, K: Any, T: Any, r: Any, prices: Any, *, q: Any = 0.0,
                     flag: Any = "call", objective: str = "price", x0: Any = None,
                     weights: Any = None, fixed: Any = None,
                     **options: Any) -> HestonCalibration:
    """Fit the Heston parameters to a surface of European call and put prices.

    Parameters
    ----------
    S : float
        Spot price.
    K, T : array_like or Series
        Strikes and times to expiry (in years) of the quotes.
    r : float, array_like or Series
        Continuously compounded risk-free rate, one or per quote.
    prices : array_like or Series
        Discounted option prices of the quotes.
    q : float, array_like or Series, default 0.0
        Continuous dividend yield, one or per quote.
    flag : {'call', 'put'}, float, array_like or Series, default 'call'
        Option type of each quote, as in :func:`implied_volatility`.
    objective : {'price', 'implied_vol'}, default 'price'
        Minimise price errors, or Black implied-volatility errors as QuantLib's
        ``HestonModelHelper`` does by default.
    x0 : mapping or sequence of 5 floats, optional
        Starting point (V0, kappa, theta, sigma, rho); the core's default when omitted.
    weights : array_like, optional
        Weight of each quote in the least-squares objective.
    fixed : mapping or sequence of str, optional
        Parameters held fixed: ``{"kappa": 2.0}``, or names held at their ``x0`` values.
    **options
        Passed to the core's ``heston_calibrate`` unchanged (``bounds``, ``max_iterations``).

    Returns
    -------
    HestonCalibration
        The fitted parameters, the RMSE, the iteration count, the status and the per-quote
        model values and errors.

    Raises
    ------
    ValueError
        For malformed quotes, a maturity above 100 years (days were probably meant), or a
        price outside the no-arbitrage bounds of its option (the message names the first such
        quote).
    """
    raw = _cpp_core.heston_calibrate
    names = ("V0", "kappa", "theta", "sigma", "rho")
    start = _starting_point(x0, names)
    w = None if weights is None else as_float_array(weights, "weights")
    theta_flag = option_flag(flag)
    if isinstance(fixed, Mapping):
        fixed = {str(k): float(v) for k, v in fixed.items()}
    elif fixed is not None:
        fixed = [fixed] if isinstance(fixed, str) else list(fixed)
    fit: Any = raw(_number_or_array(S, "S"), as_float_array(K, "K"), _number_or_array(T, "T"),
              _number_or_array(r, "r"), as_float_array(prices, "prices"), x0=start, weights=w,
              q=_number_or_array(q, "q"), flag=theta_flag, objective=objective, fixed=fixed,
              **options)
    per_quote = {key: fit[key] for key in ("model_values", "errors", "iv_errors")}
    if is_series(prices):
        pd = sys.modules["pandas"]
        per_quote = {key: pd.Series(v, index=prices.index, name=key)
                     for key, v in per_quote.items()}
    return HestonCalibration(V0=float(fit["V0"]), kappa=float(fit["kappa"]),
                             theta=float(fit["theta"]), sigma=float(fit["sigma"]),
                             rho=float(fit["rho"]), rmse=float(fit["rmse"]),
                             iterations=_iterations(fit.get("iterations")),
                             status=fit.get("status"), price_rmse=float(fit["price_rmse"]),
                             iv_rmse=float(fit["iv_rmse"]), **per_quote)


def sabr_calibrate(F: Any, K: Any, T: Any, vols: Any, beta: float, *, x0: Any = None,
                   weights: Any = None, shift: float = 0.0, fixed: Mapping[str, float] | None = None,
                   vega_weighted: bool = False, **options: Any) -> SABRCalibration:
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
        Black implied volatilities of the quotes, as decimals (0.25 for 25%); with a shift, the
        Black volatilities of the shifted forward and strikes.
    beta : float
        The fixed CEV exponent in [0, 1].
    x0 : mapping or sequence of 3 floats, optional
        Starting point (alpha, rho, nu); the core's default when omitted.
    weights : array_like, optional
        Weight of each quote in the least-squares objective.
    shift : float, default 0
        Shifted SABR: F + shift and every K + shift must be positive (negative rates above
        -shift), as QuantLib's shifted SABR.
    fixed : mapping, optional
        Parameters held at given values, e.g. ``{"rho": -0.3}`` or ``{"nu": 0.4, "rho": 0}``;
        the others are fitted.
    vega_weighted : bool, default False
        Weight each quote also by its Black vega at the market volatility (as QuantLib's
        ``SABRInterpolation(vegaWeighted=True)``), so that the wings count as their prices do.
    **options
        Passed to the core's ``sabr_calibrate`` unchanged.

    Returns
    -------
    SABRCalibration
        The fitted parameters, the RMSE, the iteration count, the status, and the model
        volatility and error of every quote.

    Raises
    ------
    ValueError
        For bad quotes (naming the first offending strike or volatility), volatilities that
        look like percentages (all above 5 with a forward above 0.001), bad weights, x0 or
        fixed values.
    """
    raw = _cpp_core.sabr_calibrate
    names = ("alpha", "rho", "nu")
    start = _starting_point(x0, names)
    w = None if weights is None else as_float_array(weights, "weights")
    extra: dict[str, Any] = {}
    if shift != 0.0:
        extra["shift"] = float(shift)
    if fixed is not None:
        if not isinstance(fixed, Mapping):
            raise TypeError("fixed must be a mapping such as {'rho': -0.3}")
        extra["fixed"] = {str(k): float(v) for k, v in fixed.items()}
    if vega_weighted:
        extra["vega_weighted"] = True
    fit = raw(_number_or_array(F, "F"), as_float_array(K, "K"), _number_or_array(T, "T"),
              as_float_array(vols, "vols"), float(beta), x0=start, weights=w, **extra,
              **options)
    model_values, errors = fit.get("model_values"), fit.get("errors")
    if _args.is_series(vols) and model_values is not None:
        pd = _args.pandas_module()
        model_values = pd.Series(model_values, index=vols.index, name="model_vol")
        errors = pd.Series(errors, index=vols.index, name="error")
    return SABRCalibration(alpha=float(fit["alpha"]), beta=float(beta), rho=float(fit["rho"]),
                           nu=float(fit["nu"]), rmse=float(fit["rmse"]),
                           iterations=_iterations(fit.get("iterations")),
                           status=fit.get("status"), model_values=model_values, errors=errors,
                           shift=float(shift))


# The fields of a Greeks result, in the core's order.
_GREEK_FIELDS = ("price", "delta", "delta_forward", "gamma", "gamma_forward", "vega", "theta",
                 "rho", "dividend_rho", "vanna", "vanna_forward", "volga")


@dataclass(frozen=True)
class Greeks:
    """Premium and sensitivities of European options, each shaped like the broadcast inputs.

    Attributes
    ----------
    price : float, ndarray, Series or DataFrame
        Discounted premium.
    delta, gamma : same
        First and second derivative in the spot (the forward moving with it).
    delta_forward, gamma_forward : same
        First and second derivative in the forward.
    vega : same
        Derivative in the volatility, per unit (divide by 100 for a vol point of a Black vol).
    theta : same
        Minus the derivative in the time to expiry, per year (divide by 365 for a day), at fixed
        spot, rate, yield and volatility; 0 at expiry.
    rho, dividend_rho : same
        Derivatives in the rate and in the dividend yield (per unit).
    vanna, vanna_forward : same
        Derivative of delta (spot), resp. of the forward delta, in the volatility.
    volga : same
        Second derivative in the volatility.
    """

    price: Any
    delta: Any
    delta_forward: Any
    gamma: Any
    gamma_forward: Any
    vega: Any
    theta: Any
    rho: Any
    dividend_rho: Any
    vanna: Any
    vanna_forward: Any
    volga: Any

    def to_dict(self) -> dict[str, Any]:
        """The twelve fields by name."""
        return {name: getattr(self, name) for name in _GREEK_FIELDS}


def _greeks(core_name: str, name: str, F: Any, K: Any, sigma: Any, T: Any, flag: Any, S: Any,
            discount: Any, r: Any, q: Any) -> Greeks:
    raw = getattr(_cpp_core, core_name)
    D = _discount_factor(discount, r, T)
    if D is None:
        D = 1.0
    if F is None:
        if S is None:
            raise ValueError(f"{name}: give the forward F, or the spot S (with r or discount "
                             "and q for the carry)")
        growth = np.exp(-(0.0 if q is None else as_float_array(q, "q")) *
                        as_float_array(T, "T")) / D
        F = as_float_array(S, "S") * growth
    elif q is not None:
        raise ValueError(f"{name}: q is for a forward made from the spot: the forward F "
                         "already holds the dividend yield (give S to get spot Greeks)")
    if S is None:
        S = F  # an option on the forward (or a future): the spot Greeks are the forward ones
    args = {"S": S, "F": F, "K": K, "sigma": sigma, "T": T}
    every = {**args, "flag": flag}
    template = _args.pandas_template(every)
    values = [as_float_array(v, k) for k, v in args.items()]
    out = raw(*values, as_float_array(D, "discount"), _args.option_flag(flag))
    return Greeks(**{k: _args.wrap_like(np.asarray(out[k]), template, k) for k in _GREEK_FIELDS})


def black_greeks(F: Any, K: Any, sigma: Any, T: Any, flag: Any = "call", *, S: Any = None,
                 discount: Any = None, r: Any = None, q: Any = None) -> Greeks:
    """Black-Scholes-Merton premium and Greeks, over broadcast arrays.

    Parameters
    ----------
    F : float, array_like, Series, DataFrame or None
        Forward to expiry; None to make it from the spot: F = S exp(-q T) / discount.
    K, sigma, T : float, array_like, Series or DataFrame
        Strike, Black volatility and time to expiry in years.
    flag : str, float, array_like or Series, default 'call'
        Option type, as in :func:`implied_volatility`.
    S : float or array_like, optional
        Spot. Given with F, the carry (dividend yield) is read off F/S, as QuantLib's
        ``BlackCalculator`` does; omitted, S = F (an option on a forward or a future).
    discount, r : float or array_like, optional
        Discount factor to expiry, or a continuously compounded rate (exp(-r T)); default 1.
    q : float or array_like, optional
        Continuous dividend yield, with ``F=None`` and ``S``.

    Returns
    -------
    Greeks
        Premium, delta, gamma, vega, theta, rho, dividend rho, vanna and volga (and the forward
        delta, gamma and vanna), each shaped like the broadcast arguments. Equal to QuantLib's
        ``BlackCalculator`` (within about 1e-13 relative where not tiny), except its volga,
        which is per unit of standard deviation sigma sqrt(T) (ours divided by sqrt(T)).
        NaN outside S, F, K > 0, sigma, T >= 0, discount > 0.

    Examples
    --------
    >>> import cpp_core
    >>> g = cpp_core.black_greeks(None, 100.0, 0.2, 0.5, "put", S=100.0, r=0.03, q=0.01)
    >>> round(g.delta, 6)
    -0.441555
    """
    return _greeks("black_greeks_array", "black_greeks", F, K, sigma, T, flag, S, discount, r, q)


def bachelier_greeks(F: Any, K: Any, sigma: Any, T: Any, flag: Any = "call", *, S: Any = None,
                     discount: Any = None, r: Any = None, q: Any = None) -> Greeks:
    """Bachelier (normal model) premium and Greeks, over broadcast arrays.

    Parameters
    ----------
    F : float, array_like, Series, DataFrame or None
        Forward to expiry, any real number; None to make it from the spot as in
        :func:`black_greeks`.
    K : float, array_like, Series or DataFrame
        Strike, any real number.
    sigma : float, array_like, Series or DataFrame
        Normal volatility, in price units per square root of a year.
    T : float, array_like, Series or DataFrame
        Time to expiry in years.
    flag : str, float, array_like or Series, default 'call'
        Option type, as in :func:`implied_volatility`.
    S : float or array_like, optional
        Spot, of the sign of F; omitted, S = F.
    discount, r, q : float or array_like, optional
        As in :func:`black_greeks`.

    Returns
    -------
    Greeks
        As :func:`black_greeks`. Equal to QuantLib's ``BachelierCalculator`` where it agrees on
        the definition: its volga is per unit of standard deviation, its vanna is the
        undiscounted forward vanna, and with a carry (F != S) its theta takes the spot gamma in
        the variance term (ours are the derivatives of the premium, checked by finite
        differences).
    """
    return _greeks("bachelier_greeks_array", "bachelier_greeks", F, K, sigma, T, flag, S,
                   discount, r, q)
