"""Optimization module with Jackel IV and Heston Calibration"""

import collections.abc
import typing

import numpy
import numpy.typing

# The six scalar functions. implied_volatility and heston_call_price take their arguments by
# position only (as implied_normal_volatility below); the others accept positional or keyword
# arguments.

def implied_volatility(
    price: typing.SupportsFloat | typing.SupportsIndex,
    F: typing.SupportsFloat | typing.SupportsIndex,
    K: typing.SupportsFloat | typing.SupportsIndex,
    T: typing.SupportsFloat | typing.SupportsIndex,
    theta: typing.SupportsFloat | typing.SupportsIndex,
    /,
) -> float:
    """Jäckel IV"""

def heston_call_price(
    S: typing.SupportsFloat | typing.SupportsIndex,
    K: typing.SupportsFloat | typing.SupportsIndex,
    T: typing.SupportsFloat | typing.SupportsIndex,
    r: typing.SupportsFloat | typing.SupportsIndex,
    V0: typing.SupportsFloat | typing.SupportsIndex,
    kappa: typing.SupportsFloat | typing.SupportsIndex,
    theta: typing.SupportsFloat | typing.SupportsIndex,
    sigma: typing.SupportsFloat | typing.SupportsIndex,
    rho: typing.SupportsFloat | typing.SupportsIndex,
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
    shift: typing.SupportsFloat | typing.SupportsIndex = 0.0,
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
    price: typing.SupportsFloat | typing.SupportsIndex,
    F: typing.SupportsFloat | typing.SupportsIndex,
    K: typing.SupportsFloat | typing.SupportsIndex,
    T: typing.SupportsFloat | typing.SupportsIndex,
    theta: typing.SupportsFloat | typing.SupportsIndex,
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

def heston_call_price_array(
    S: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    K: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    T: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    r: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    V0: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    kappa: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    theta: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    sigma: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    rho: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
) -> numpy.typing.NDArray[numpy.float64]:
    """Heston call prices over broadcast arrays (strikes sharing T, r and the parameters share the characteristic function)"""

def heston_price(
    S: typing.SupportsFloat | typing.SupportsIndex,
    K: typing.SupportsFloat | typing.SupportsIndex,
    T: typing.SupportsFloat | typing.SupportsIndex,
    r: typing.SupportsFloat | typing.SupportsIndex,
    q: typing.SupportsFloat | typing.SupportsIndex,
    V0: typing.SupportsFloat | typing.SupportsIndex,
    kappa: typing.SupportsFloat | typing.SupportsIndex,
    theta: typing.SupportsFloat | typing.SupportsIndex,
    sigma: typing.SupportsFloat | typing.SupportsIndex,
    rho: typing.SupportsFloat | typing.SupportsIndex,
    flag: typing.SupportsFloat | typing.SupportsIndex = 1.0,
) -> float:
    """Heston European call or put with a continuous dividend yield q: the forward is S exp((r - q) T), the discount factor exp(-r T); flag < 0 selects a put, anything else a call. Accurate to 1e-8 S (typically 1e-13 S) over the documented box."""

def heston_price_array(
    S: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    K: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    T: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    r: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    q: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    V0: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    kappa: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    theta: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    sigma: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    rho: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    flag: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
) -> numpy.typing.NDArray[numpy.float64]:
    """heston_price over broadcast arrays (strikes sharing T, r, q and the parameters share the characteristic function); element by element equal to heston_price"""

# Calibration (Levenberg-Marquardt with analytic Jacobians, the interpreter lock released) and the
# broadcast SABR volatility. The fits return a dict of the parameters, "rmse" (float),
# "iterations" (int) and "status" ("converged", "max_iterations" or "no_progress"; SABR also
# "poor fit", with "model_values" and "errors" arrays).

def sabr_implied_vol_array(
    F: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    K: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    T: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    alpha: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    beta: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    rho: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    nu: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    shift: typing.Annotated[numpy.typing.ArrayLike, numpy.float64] = 0.0,
) -> numpy.typing.NDArray[numpy.float64]:
    """SABR implied volatility (Hagan 2002) over broadcast arrays; element by element equal to sabr_implied_vol_hagan"""

def sabr_calibrate(
    F: typing.SupportsFloat | typing.SupportsIndex,
    K: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    T: typing.SupportsFloat | typing.SupportsIndex,
    vols: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    beta: typing.SupportsFloat | typing.SupportsIndex,
    x0: typing.Annotated[numpy.typing.ArrayLike, numpy.float64] | None = None,
    weights: typing.Annotated[numpy.typing.ArrayLike, numpy.float64] | None = None,
    max_iterations: typing.SupportsInt | typing.SupportsIndex = 200,
    shift: typing.SupportsFloat | typing.SupportsIndex = 0.0,
    fixed: dict[str, float] | None = None,
    vega_weighted: bool = False,
) -> dict[str, float | int | str | numpy.typing.NDArray[numpy.float64]]:
    """Fit SABR alpha, rho, nu (beta given) to one expiry's Black volatilities by Levenberg-Marquardt with the exact derivatives of Hagan's formula. shift displaces F and the strikes (negative rates above -shift); fixed, e.g. {'rho': -0.3}, holds parameters; vega_weighted weights each quote by its Black vega. Returns a dict with alpha, rho, nu, rmse (weighted RMS volatility error), iterations, status ('converged', 'poor fit', 'max_iterations' or 'no_progress': no step helps, or the fit stopped on a plateau of the model; such a fit, and one converged on a poor fit, is restarted from a grid of starts first), model_values (the fitted vol of each quote) and errors (model minus market)."""

def heston_calibrate(
    S: typing.SupportsFloat | typing.SupportsIndex,
    K: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    T: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    r: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    prices: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    x0: typing.Annotated[numpy.typing.ArrayLike, numpy.float64] | None = None,
    weights: typing.Annotated[numpy.typing.ArrayLike, numpy.float64] | None = None,
    bounds: tuple[typing.Annotated[numpy.typing.ArrayLike, numpy.float64], typing.Annotated[numpy.typing.ArrayLike, numpy.float64]] | None = None,
    max_iterations: typing.SupportsInt | typing.SupportsIndex = 200,
    *,
    q: typing.Annotated[numpy.typing.ArrayLike, numpy.float64] = 0.0,
    flag: str | typing.Annotated[numpy.typing.ArrayLike, numpy.float64] = 'call',
    objective: str = 'price',
    fixed: dict[str, float] | collections.abc.Iterable[str] | None = None,
) -> dict[str, object]:
    """Fit Heston V0, kappa, theta, sigma, rho to European option prices (quotes K[i], T[i] in years, discounted prices[i]; spot S, rate r and dividend yield q, each a number or one per quote; flag 'call'/'put' or numbers, negative for a put) by Levenberg-Marquardt with the analytic price gradient, minimising price errors (objective='price') or Black implied-volatility errors (objective='implied_vol', QuantLib's HestonModelHelper default). fixed holds parameters: a dict {name: value} or names held at their x0 values. Raises ValueError for maturities above 100 years (days were probably meant) and for a quote outside the no-arbitrage bounds, naming it. Returns a dict with the five parameters, rmse (weighted RMS error of the objective), price_rmse, iv_rmse, iterations, status ('converged', 'poor fit' when the RMS volatility error exceeds both 0.02 and 5% of the RMS market volatility, 'max_iterations' or 'no_progress'), and per quote model_values, errors (model - market price) and iv_errors (model - market volatility, NaN where none)."""

# Greeks over broadcast arrays: a dict of twelve arrays of the broadcast shape.

def black_greeks_array(
    S: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    F: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    K: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    sigma: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    T: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    discount: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    theta: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
) -> dict[str, numpy.typing.NDArray[numpy.float64]]:
    """Black (1976) Greeks over broadcast arrays. S spot, F forward to expiry, K strike, sigma volatility, T years to expiry, discount the discount factor to expiry, theta < 0 a put (else a call); the rate and the dividend yield are read off the discount factor and F/S (S = F: an option on the forward). Returns a dict of arrays: price (discounted), delta, delta_forward, gamma, gamma_forward, vega, theta (per year), rho, dividend_rho, vanna, vanna_forward, volga; NaN outside the domain."""

def bachelier_greeks_array(
    S: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    F: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    K: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    sigma: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    T: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    discount: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    theta: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
) -> dict[str, numpy.typing.NDArray[numpy.float64]]:
    """Bachelier (normal model) Greeks over broadcast arrays. S spot, F forward to expiry, K strike, sigma volatility, T years to expiry, discount the discount factor to expiry, theta < 0 a put (else a call); the rate and the dividend yield are read off the discount factor and F/S (S = F: an option on the forward). Returns a dict of arrays: price (discounted), delta, delta_forward, gamma, gamma_forward, vega, theta (per year), rho, dividend_rho, vanna, vanna_forward, volga; NaN outside the domain."""

# The unit-root tests in statsmodels' conventions and their ragged panels, and rolling least
# squares on any number of regressors; the interpreter lock is released while they compute.

def adf_test(
    y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    max_lag: typing.SupportsInt | typing.SupportsIndex | None = None,
    regression: str = 'c',
    autolag: str | None = 'AIC',
    refit: bool = True,
) -> dict[str, float]:
    """Augmented Dickey-Fuller test as statsmodels' adfuller: the lag count chosen on the common sample by autolag ('AIC', 'BIC', 't-stat' or None: max_lag itself), then refitted on the longest sample it allows (refit=False keeps the common sample). max_lag=None is Schwert's rule capped at n // 2 - terms - 1; a larger max_lag raises ValueError. Returns {'stat', 'icbest', 'used_lag', 'nobs', 'max_lag'}; a series with a NaN or infinity, or without variation, gives NaN stat and used_lag -1."""

def kpss_test(
    y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    regression: str = 'c',
    nlags: object = 'auto',
) -> dict[str, float]:
    """KPSS test as statsmodels' kpss: nlags 'auto' (Hobijn, Franses & Ooms 1998), 'legacy' (ceil(12 (n/100)^(1/4)), at most n - 1) or a count in [0, n). Returns {'stat', 'lags', 'nobs'}; NaN stat for a series with a NaN or without variation (lags -1 there with 'auto')."""

def adf_test_panel(
    Y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    max_lag: typing.SupportsInt | typing.SupportsIndex | None = None,
    regression: str = 'c',
    autolag: str | None = 'AIC',
    refit: bool = True,
    axis: typing.SupportsInt | typing.SupportsIndex = 0,
) -> dict[str, numpy.typing.NDArray[numpy.float64]]:
    """adf_test on every series of a panel (axis=0: one series per column), each without its leading and trailing NaN and with its own default max_lag. Returns arrays 'stat', 'icbest', 'used_lag', 'nobs', 'max_lag', 'start' (first row used) and 'status' (0 tested, 1 NaN inside the series, 2 too short for max_lag: NaN results)."""

def kpss_test_panel(
    Y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    regression: str = 'c',
    nlags: object = 'auto',
    axis: typing.SupportsInt | typing.SupportsIndex = 0,
) -> dict[str, numpy.typing.NDArray[numpy.float64]]:
    """kpss_test on every series of a panel (axis=0: one series per column), each without its leading and trailing NaN and with its own lag count. Returns arrays 'stat', 'lags', 'nobs', 'start' and 'status' (0 tested, 1 NaN inside the series, 2 too short)."""

def rolling_least_squares(
    y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    X: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    window: typing.SupportsInt | typing.SupportsIndex,
    min_nobs: typing.SupportsInt | typing.SupportsIndex | None = None,
    expanding: bool = False,
    add_constant: bool = True,
) -> dict[str, numpy.typing.NDArray[numpy.float64]]:
    """Rolling least squares of y on the columns of X (n x k, k >= 1) and, with add_constant, an intercept (the first coefficient), as statsmodels' RollingOLS: row i fits rows i - window + 1 .. i (expanding: rows 0 .. i before the first full window), rows with a non-finite value left out; a row needs min_nobs usable rows (default: the number of coefficients p). Returns 'params', 'bse', 'tvalues' (n x p), 'rsquared', 'fitted' (the window's prediction of row i) and 'nobs' (usable rows); NaN where there is no fit."""

def _rolling_least_squares_block(
    y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    X: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    window: typing.SupportsInt | typing.SupportsIndex,
    min_nobs: typing.SupportsInt | typing.SupportsIndex | None = None,
    expanding: bool = False,
    add_constant: bool = True,
) -> numpy.typing.NDArray[numpy.float64]:
    """rolling_least_squares as one column-major n x (3p + 3) array: params, fitted, rsquared, bse, tvalues, nobs (the layout of cpp_core.rolling_ols's DataFrame)."""
