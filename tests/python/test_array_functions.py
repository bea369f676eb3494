"""Array counterparts: broadcasting, strided input, panels and the released interpreter lock.

Every array result is compared bit for bit with the scalar function of the module applied to
the same five numbers (the scalar function is an independent path through the binding layer);
the Black price and vega, which have no scalar Python counterpart, are checked against an
mpmath evaluation of the Black formula.
"""
import os
import subprocess
import sys
import threading
from pathlib import Path

import numpy as np
import pytest

import _cpp_core

DBL_MAX = sys.float_info.max


def bits(a):
    return np.asarray(a, dtype=np.float64).view(np.uint64)


def scalar_reference(fn, *args):
    b = np.broadcast(*[np.asarray(a, dtype=np.float64) for a in args])
    return np.array([fn(*map(float, vals)) for vals in b], dtype=np.float64).reshape(b.shape)


def assert_bits_equal(actual, expected):
    assert isinstance(actual, np.ndarray) and actual.dtype == np.float64
    assert actual.shape == expected.shape
    np.testing.assert_array_equal(bits(actual), bits(expected))


# A chain that reaches every outcome of the inversion: calls and puts in and out of the money,
# each option-type spelling (+1, -1, 0, -0, NaN), the three sentinels (price at the maximum,
# below the intrinsic value, equal to it), NaN inputs, T = 0 and T < 0, and tiny prices.
EDGE_QUOTES = np.array([
    # price, F, K, T, theta
    (4.292, 100.0, 110.0, 1.0, 1.0),
    (14.292, 100.0, 110.0, 1.0, -1.0),
    (7.9656, 100.0, 100.0, 1.0, 0.0),
    (7.9656, 100.0, 100.0, 1.0, -0.0),
    (12.0, 110.0, 100.0, 2.0, np.nan),
    (100.0, 100.0, 90.0, 1.0, 1.0),       # call price at F: DBL_MAX
    (120.0, 100.0, 110.0, 1.0, -1.0),     # put price above K: DBL_MAX
    (5.0, 110.0, 100.0, 1.0, 1.0),        # below intrinsic: -DBL_MAX
    (5.0, 110.0, 100.0, 4.0, 1.0),        # -DBL_MAX / 2
    (5.0, 110.0, 100.0, 0.25, 1.0),       # -inf
    (10.0, 110.0, 100.0, 1.0, 1.0),       # equal to intrinsic: 0
    (np.nan, 100.0, 100.0, 1.0, 1.0),
    (3.0, np.nan, 100.0, 1.0, 1.0),
    (3.0, 100.0, 100.0, 0.0, 1.0),
    (3.0, 100.0, 100.0, -1.0, 1.0),
    (1e-300, 100.0, 200.0, 1.0, 1.0),
    (-1.0, 100.0, 100.0, 1.0, -1.0),
    (0.0, 100.0, 120.0, 1.0, 1.0),
]).T


def chain(n=60, seed=7, with_sigma=False):
    rng = np.random.default_rng(seed)
    F = rng.uniform(50, 150, n)
    K = F * np.exp(rng.normal(0, 0.4, n))
    T = rng.uniform(0.02, 5, n)
    sigma = rng.uniform(0.05, 1.2, n)
    theta = rng.choice([-1.0, 1.0], n)
    price = _cpp_core.black_price_array(F, K, sigma, T, theta)
    return (price, F, K, T, theta) + ((sigma,) if with_sigma else ())


def test_edge_quotes_equal_the_scalar_function():
    out = _cpp_core.implied_volatility_array(*EDGE_QUOTES)
    assert_bits_equal(out, scalar_reference(_cpp_core.implied_volatility, *EDGE_QUOTES))
    # Spot checks of the sentinels, so that a scalar function returning garbage is noticed.
    assert out[5] == DBL_MAX and out[6] == DBL_MAX
    assert out[7] == -DBL_MAX and out[8] == -DBL_MAX / 2 and out[9] == -np.inf
    assert out[10] == 0.0 and np.isnan(out[11])


def _unaligned(values):
    raw = np.zeros(values.size * 8 + 1, dtype=np.uint8)
    view = raw[1:].view(np.float64)  # data pointer one byte past an 8-byte boundary
    view[:] = values
    return view


def _layouts():
    price, F, K, T, theta = chain()
    n = price.size
    rng = np.random.default_rng(3)
    big = rng.uniform(0.5, 1.5, (4, 3, 2 * n))
    readonly = price.copy()
    readonly.flags.writeable = False
    strikes = np.linspace(60, 160, 12)
    return {
        "0-D scalars": (price[0], F[0], K[0], T[0], theta[0]),
        "0-D arrays": tuple(np.array(v[1]) for v in (price, F, K, T, theta)),
        "broadcast smile grid": (np.full((3, 1, 12), 4.0), 100.0, strikes,
                                 np.array([0.25, 1.0, 3.0])[:, None, None],
                                 np.array([-1.0, 1.0])[:, None]),
        "every second element": (np.repeat(price, 2)[::2], np.repeat(F, 2)[::2], K, T, theta),
        "reversed and transposed": (price[::-1], F[::-1], K[::-1], T[::-1],
                                    np.asfortranarray(np.tile(theta[::-1], (3, 1)))),
        "fortran 3-D with a stride": (big * 3.0, 100.0 * big[:, ::-1, :],
                                      np.asfortranarray(100.0 + big), 1.0, 1.0),
        "read-only": (readonly, F, K, T, theta),
        "int and float32 dtypes": (price.astype(np.float32), F.astype(np.int64),
                                   K.astype(np.int32), np.int64(2), theta.astype(np.int8)),
        "python lists": (list(price[:5]), list(F[:5]), 100, [1, 2, 3, 4, 5], -1),
        "unaligned": (_unaligned(price), F, K, T, theta),
        # passed in place, in batches of 512 with a partial last one
        "contiguous over several batches": chain(n=1300, seed=4),
        "empty": (np.empty((0, 3)), 100.0, np.ones(3), 1.0, 1.0),
    }


LAYOUTS = _layouts()


@pytest.mark.parametrize("name", LAYOUTS)
def test_implied_volatility_array_equals_scalar_over_layouts(name):
    args = LAYOUTS[name]
    out = _cpp_core.implied_volatility_array(*args)
    assert_bits_equal(out, scalar_reference(_cpp_core.implied_volatility, *args))


def test_inputs_are_read_not_written_and_results_are_fresh():
    price, F, K, T, theta = chain()
    before = [a.copy() for a in (price, F, K, T, theta)]
    out = _cpp_core.implied_volatility_array(price, F, K, T, theta)
    for a, b in zip((price, F, K, T, theta), before):
        np.testing.assert_array_equal(bits(a), bits(b))
    assert out.flags.c_contiguous and out.flags.owndata and out.flags.writeable


def dense(*args):
    """The broadcast operands as C-contiguous float64 arrays of the full shape."""
    return [np.array(a, dtype=np.float64, order="C")
            for a in np.broadcast_arrays(*[np.asarray(a, dtype=np.float64) for a in args])]


def test_broadcast_layouts_match_materialised_inputs():
    # The strided/broadcast loop against the same numbers laid out contiguously.
    for args in LAYOUTS.values():
        F, K, T, theta = args[1:]
        sigma = 0.1 + 0.01 * np.asarray(args[0], dtype=np.float64)
        assert_bits_equal(_cpp_core.black_price_array(F, K, sigma, T, theta),
                          _cpp_core.black_price_array(*dense(F, K, sigma, T, theta)))
        assert_bits_equal(_cpp_core.black_vega_array(F, K, sigma, T),
                          _cpp_core.black_vega_array(*dense(F, K, sigma, T)))


def black_mp(F, K, sigma, T, theta):
    import mpmath as mp
    mp.mp.dps = 40
    F, K, s = mp.mpf(F), mp.mpf(K), mp.mpf(sigma) * mp.sqrt(T)
    d1 = mp.log(F / K) / s + s / 2
    d2 = d1 - s
    N = lambda z: mp.ncdf(z)  # noqa: E731
    if theta < 0:
        return K * N(-d2) - F * N(-d1)
    return F * N(d1) - K * N(d2)


def vega_mp(F, K, sigma, T):
    import mpmath as mp
    mp.mp.dps = 40
    F, K, s = mp.mpf(F), mp.mpf(K), mp.mpf(sigma) * mp.sqrt(T)
    d1 = mp.log(F / K) / s + s / 2
    return F * mp.npdf(d1) * mp.sqrt(T)


@pytest.mark.parametrize("fn, oracle, nargs", [
    (_cpp_core.black_price_array, black_mp, 5),
    (_cpp_core.black_vega_array, vega_mp, 4),
])
def test_black_price_and_vega_against_mpmath(fn, oracle, nargs):
    pytest.importorskip("mpmath")
    F = np.array([100.0, 100.0, 100.0, 1.2, 0.03, 250.0])[:, None]
    K = np.array([100.0, 80.0, 130.0, 1.1, 0.045, 200.0])[:, None]
    sigma = np.array([0.05, 0.2, 0.6, 1.5])
    T, theta = 1.5, np.array([[1.0], [-1.0], [1.0], [-1.0], [1.0], [-1.0]])
    out = fn(*(F, K, sigma, T, theta)[:nargs])
    assert out.shape == (6, 4)
    for i in range(6):
        for j in range(4):
            expected = float(oracle(*(F[i, 0], K[i, 0], sigma[j], T, theta[i, 0])[:nargs]))
            assert out[i, j] == pytest.approx(expected, rel=1e-13, abs=1e-300)


def test_price_inverts_back_to_the_volatility():
    # Out-of-the-money quotes: an in-the-money price carries its intrinsic value, which
    # swamps the time value of short-dated options and so loses the digits to invert.
    price, F, K, T, theta, sigma = chain(400, with_sigma=True)
    theta = np.where(K > F, 1.0, -1.0)
    price = _cpp_core.black_price_array(F, K, sigma, T, theta)
    np.testing.assert_allclose(_cpp_core.implied_volatility_array(price, F, K, T, theta), sigma,
                               rtol=1e-12)


# --- errors -------------------------------------------------------------------------------

@pytest.mark.parametrize("call, shapes", [
    (lambda: _cpp_core.implied_volatility_array(np.ones(2), np.ones(3), 1, 1, 1), ["(2,)", "(3,)"]),
    (lambda: _cpp_core.black_price_array(np.ones((2, 3)), 1, np.ones((4, 1, 2)), 1, 1),
     ["(2, 3)", "(4, 1, 2)"]),
    (lambda: _cpp_core.black_vega_array(np.ones((5, 2)), 1, 1, np.ones(5)), ["(5, 2)", "(5,)"]),
    (lambda: _cpp_core.fast_adf_panel(np.ones(30), 2), ["(30,)"]),
    (lambda: _cpp_core.fast_kpss_panel(np.ones((2, 3, 30))), ["(2, 3, 30)"]),
    (lambda: _cpp_core.fast_kpss_panel(5.0), ["()"]),
])
def test_shape_errors_name_the_shapes(call, shapes):
    with pytest.raises(ValueError) as info:
        call()
    for s in shapes:
        assert s in str(info.value)


def test_impossible_broadcast_size_raises_value_error():
    # 2**32 x 2**32 elements: the planner's size product overflows a signed 64-bit integer,
    # which must be a ValueError (not undefined behaviour) in every build.
    from numpy.lib.stride_tricks import as_strided
    z = np.zeros(1)
    with pytest.raises(ValueError, match=r"\(4294967296, 4294967296\), too big"):
        _cpp_core.black_vega_array(as_strided(z, (2**32,), (0,)),
                                   as_strided(z, (2**32, 1), (0, 0)), 0.2, 1.0)
    # Past the largest float64 array (2**60 elements, 2**63 bytes) the planner refuses too,
    # before any allocation is attempted.
    with pytest.raises(ValueError, match="too big"):
        _cpp_core.black_price_array(as_strided(z, (2**31,), (0,)),
                                    as_strided(z, (2**29 + 1, 1), (0, 0)), 0.2, 1.0, 1.0)


@pytest.mark.parametrize("axis", [2, -3])
def test_axis_out_of_bounds(axis):
    with pytest.raises(ValueError, match=f"axis {axis} is out of bounds"):
        _cpp_core.fast_kpss_panel(np.ones((2, 30)), axis=axis)


@pytest.mark.parametrize("call", [
    lambda: _cpp_core.implied_volatility_array(None, 100, 100, 1, 1),
    lambda: _cpp_core.implied_volatility_array("abc", 100, 100, 1, 1),
    lambda: _cpp_core.implied_volatility_array([[1.0], [1.0, 2.0]], 100, 100, 1, 1),
    lambda: _cpp_core.implied_volatility_array(object(), 100, 100, 1, 1),
    lambda: _cpp_core.implied_volatility_array(1, 100, 100, 1),
    lambda: _cpp_core.black_price_array(100, 100, 0.2, 1, theta=1, strike=3),
    lambda: _cpp_core.black_vega_array(100, 100, 0.2, None),
    lambda: _cpp_core.fast_adf_panel(np.ones((2, 30)), 2.0),
    lambda: _cpp_core.fast_adf_panel(np.ones((2, 30)), 2**31),
    lambda: _cpp_core.fast_adf_panel(np.array([["a", "b"]]), 1),
    lambda: _cpp_core.fast_kpss_panel(np.ones((2, 30)), regression=None),
    lambda: _cpp_core.fast_kpss_panel(np.ones((2, 30)), axis=0.0),
])
def test_unconvertible_arguments_raise_type_error(call):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call()


def test_keywords_are_accepted():
    price, F, K, T, theta = chain(5)
    assert_bits_equal(_cpp_core.implied_volatility_array(theta=theta, T=T, K=K, F=F, price=price),
                      _cpp_core.implied_volatility_array(price, F, K, T, theta))


# --- panels -------------------------------------------------------------------------------

def panel(rows=7, length=120, seed=11):
    rng = np.random.default_rng(seed)
    Y = np.cumsum(rng.normal(size=(rows, length)), axis=1)
    Y[1] = rng.normal(size=length)        # stationary
    Y[2] = 1.0                            # constant: every ADF regression singular
    Y[3, 0] = np.nan                      # NaN enters the sums
    Y[4] = np.arange(length) * 0.5 + rng.normal(scale=0.1, size=length)  # trend
    return Y


ADF_ARGS = [dict(max_lag=4), dict(max_lag=3, regression="ct"), dict(max_lag=2, regression="n"),
            dict(max_lag=0, autolag=""), dict(max_lag=-1)]
KPSS_ARGS = [dict(), dict(regression="ct", nlags="legacy"), dict(nlags="5"), dict(nlags="-3"),
             dict(regression="n", nlags="abc")]


ADF_KEYS = ["adf_stat", "best_aic", "p_value", "used_lag"]
KPSS_KEYS = ["kpss_stat", "lags", "p_value"]


def assert_panel_rows(result, scalar_results, keys):
    assert list(result) == keys  # the full-result keys, in the byte order of the scalar dicts
    for key in keys:
        col = result[key]
        assert col.dtype == np.float64 and col.shape == (len(scalar_results),)
        expected = np.array([r.get(key, np.nan) for r in scalar_results], dtype=np.float64)
        np.testing.assert_array_equal(bits(col), bits(expected))


@pytest.mark.parametrize("kwargs", ADF_ARGS)
def test_adf_panel_rows_equal_scalar(kwargs):
    Y = panel()
    expected = [_cpp_core.fast_adf(row, **kwargs) for row in Y]
    assert_panel_rows(_cpp_core.fast_adf_panel(Y, **kwargs), expected, ADF_KEYS)
    # The same series as columns, read in place from a Fortran-ordered copy or a transpose.
    assert_panel_rows(_cpp_core.fast_adf_panel(np.asfortranarray(Y.T), axis=0, **kwargs),
                      expected, ADF_KEYS)
    assert_panel_rows(_cpp_core.fast_adf_panel(Y.T, axis=-2, **kwargs), expected, ADF_KEYS)


@pytest.mark.parametrize("kwargs", KPSS_ARGS)
def test_kpss_panel_rows_equal_scalar(kwargs):
    Y = panel()
    expected = [_cpp_core.fast_kpss(row, **kwargs) for row in Y]
    assert_panel_rows(_cpp_core.fast_kpss_panel(Y, **kwargs), expected, KPSS_KEYS)
    assert_panel_rows(_cpp_core.fast_kpss_panel(Y.T, axis=0, **kwargs), expected, KPSS_KEYS)
    assert_panel_rows(_cpp_core.fast_kpss_panel(Y, axis=-1, **kwargs), expected, KPSS_KEYS)


def test_short_series_give_nan_best_aic():
    Y = panel(length=10)
    result = _cpp_core.fast_adf_panel(Y, 5)  # nobs = 4: the short result for every row
    assert "best_aic" not in _cpp_core.fast_adf(Y[0], 5)
    assert np.isnan(result["best_aic"]).all() and (result["used_lag"] == -1.0).all()


@pytest.mark.parametrize("Y", [
    panel()[::2, ::3],                       # strided in both axes
    np.round(np.nan_to_num(panel()) * 10).astype(np.int32),  # converted once
    panel()[1:4, ::-1],                      # reversed in time
    np.empty((0, 50)),                       # no series
    np.empty((3, 0)),                        # series of length 0
])
def test_panel_layouts_and_dtypes(Y):
    assert_panel_rows(_cpp_core.fast_kpss_panel(Y), [_cpp_core.fast_kpss(row) for row in Y],
                      KPSS_KEYS)
    assert_panel_rows(_cpp_core.fast_adf_panel(Y, 2), [_cpp_core.fast_adf(row, 2) for row in Y],
                      ADF_KEYS)


# --- the interpreter lock -----------------------------------------------------------------

def counter_advances_during(call, repeats=30):
    """Whether a Python thread runs while `call` executes in this thread.

    With a switch interval of 100 s this thread never hands the interpreter lock over by
    itself: the counting thread, woken and waiting for the lock, can only run if the call
    releases it. The outcome depends on no timing.
    """
    counter = [0]
    ready, stop = threading.Event(), threading.Event()

    def count():
        ready.wait()
        while not stop.is_set() and counter[0] < 200_000:
            counter[0] += 1

    old = sys.getswitchinterval()
    thread = threading.Thread(target=count)
    sys.setswitchinterval(100.0)
    try:
        thread.start()
        ready.set()
        advanced = False
        for _ in range(repeats):
            call()
            if counter[0] > 0:
                advanced = True
                break
        stop.set()
    finally:
        sys.setswitchinterval(old)
    thread.join()
    return advanced


def _gil_cases():
    price, F, K, T, theta = chain(2000)
    price, F, K, T, theta = (np.tile(a, 100) for a in (price, F, K, T, theta))
    Y = np.cumsum(np.random.default_rng(5).normal(size=(40, 2000)), axis=1)
    long_series = Y.ravel()
    return [
        pytest.param(lambda: _cpp_core.implied_volatility_array(price, F, K, T, theta), True,
                     id="implied_volatility_array"),
        pytest.param(lambda: _cpp_core.black_price_array(F, K, 0.3, T, theta), True,
                     id="black_price_array"),
        pytest.param(lambda: _cpp_core.black_vega_array(F, K, 0.3, T), True,
                     id="black_vega_array"),
        pytest.param(lambda: _cpp_core.implied_normal_volatility_array(price, F, K, T, theta), True,
                     id="implied_normal_volatility_array"),
        pytest.param(lambda: _cpp_core.bachelier_price_array(F, K, 5.0, T, theta), True,
                     id="bachelier_price_array"),
        pytest.param(lambda: _cpp_core.fast_adf_panel(Y, 6), True, id="fast_adf_panel"),
        pytest.param(lambda: _cpp_core.fast_kpss_panel(Y, nlags="200"), True,
                     id="fast_kpss_panel"),
        pytest.param(lambda: _cpp_core.fast_adf(long_series, 6), True, id="fast_adf"),
        pytest.param(lambda: _cpp_core.rolling_ols(long_series, long_series[::-1], Y[0].repeat(40),
                                                   250, 100), True, id="rolling_ols"),
        pytest.param(lambda: [_cpp_core.implied_volatility(*q) for q in zip(*EDGE_QUOTES)], False,
                     id="implied_volatility scalar keeps the lock"),
    ]


@pytest.mark.parametrize("call, releases", _gil_cases())
def test_interpreter_lock_released_only_by_array_functions(call, releases):
    assert counter_advances_during(call, repeats=30 if releases else 2) is releases


# --- examples -----------------------------------------------------------------------------

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


@pytest.mark.parametrize("script, args, needs", [
    ("threads_scaling.py", ["--quotes", "20000", "--series", "30", "--length", "120"], None),
    ("panel_dask.py", ["--series", "40", "--length", "300", "--chunk", "16"], "distributed"),
])
def test_examples_run_and_verify_themselves(script, args, needs):
    # Each example exits non-zero when its parallel results differ from the one-call results.
    if needs:
        pytest.importorskip(needs)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(_cpp_core.__file__)] + [p for p in [env.get("PYTHONPATH")] if p])
    out = subprocess.run([sys.executable, str(EXAMPLES / script), *args], env=env,
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stdout + out.stderr
    assert "DIFFERENT" not in out.stdout and "MISMATCH" not in out.stdout
