"""Whatever a caller passes, each of the six functions gives its documented answer: a value or
sentinel, or a TypeError / ValueError / RuntimeError with the documented message. Never a crash,
a hang, a write into an input array or a malformed result.

The table is run twice: row by row in this process, and first as a whole in a fresh
interpreter, so that a row that kills the interpreter fails as a test instead of taking pytest
down with it (the rows after a crash are run again in a new interpreter, so each crash is
attributed to its own row). Run this file as a script to go through the table by hand.
"""
import array
import decimal
import fractions
import math
import subprocess
import sys
import warnings
from dataclasses import dataclass, field
from typing import Any, Callable

import numpy as np

import _cpp_core as cc

DBL_MAX = sys.float_info.max
NAN = math.nan
INF = math.inf
SUBNORMAL = 5e-324
I32_MAX, I32_MIN = 2**31 - 1, -(2**31)
NAN_IDX = 12  # a row of the rolling-regression inputs that is made non-finite below


# ----------------------------------------------------------------------------- expectations

@dataclass
class Raises:
    exc: type
    message: str | None = None  # exact text; TypeErrors are checked against pybind11's format


@dataclass
class Value:
    expected: Any  # float, dict of floats/arrays: compared bit for bit (NaN equals NaN)


@dataclass
class SameAs:
    """The same result, bit for bit, as another call: the documented equivalent input."""
    fn: str
    args: tuple
    kwargs: dict = field(default_factory=dict)


@dataclass
class Holds:
    """A documented property checked by a predicate (an oracle or a set of allowed outcomes)."""
    what: str
    predicate: Callable[[Any], bool]


@dataclass
class OneOf:
    """Any of several outcomes, where the documented behaviour leaves the choice open."""
    options: tuple


@dataclass
class Row:
    id: str
    fn: str
    args: tuple
    kwargs: dict
    expect: Any
    known_failure: str | None = None  # an open defect: the row states the sound outcome


def same(a, b):
    """Bit-for-bit equality of results, NaN equal to NaN, +0.0 different from -0.0."""
    if isinstance(a, dict) or isinstance(b, dict):
        return (isinstance(a, dict) and isinstance(b, dict) and list(a) == list(b)
                and all(same(a[k], b[k]) for k in a))
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        return (isinstance(a, np.ndarray) and isinstance(b, np.ndarray) and a.dtype == b.dtype
                and a.shape == b.shape and np.array_equal(a, b, equal_nan=True)
                and np.array_equal(np.signbit(a), np.signbit(b)))
    if type(a) is not float or type(b) is not float:
        return False
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return a == b and math.copysign(1.0, a) == math.copysign(1.0, b)


ROLLING_KEYS = ["alpha", "beta_B", "beta_Index", "r2", "yhat"]
ADF_KEYS = ["adf_stat", "best_aic", "p_value", "used_lag"]
ADF_SHORT_KEYS = ["adf_stat", "p_value", "used_lag"]
KPSS_KEYS = ["kpss_stat", "lags", "p_value"]


def check_result_form(fn, args, kwargs, result):
    """The form every successful result has, whatever the input."""
    if fn in ("implied_volatility", "heston_call_price", "sabr_implied_vol_hagan"):
        assert type(result) is float, type(result)
        return
    assert type(result) is dict, type(result)
    assert all(type(k) is str for k in result)
    if fn == "rolling_ols":
        assert list(result) == ROLLING_KEYS, list(result)
        n = len(kwargs["y"] if "y" in kwargs else args[0])
        arrays = list(result.values())
        for a in arrays:
            assert type(a) is np.ndarray and a.dtype == np.float64 and a.shape == (n,), a
            assert a.flags.c_contiguous and a.flags.owndata and a.flags.writeable
        assert len({id(a) for a in arrays}) == 5, "result arrays must be distinct"
        return
    assert all(type(v) is float for v in result.values()), result
    if fn == "fast_adf":
        assert list(result) in (ADF_KEYS, ADF_SHORT_KEYS), list(result)
        lag = result["used_lag"]
        assert lag == int(lag) and lag >= -1, lag
        assert math.isnan(result["p_value"]) or result["p_value"] in (0.01, 0.05, 0.10, 0.45, 0.99)
    else:
        assert list(result) == KPSS_KEYS, list(result)
        assert result["lags"] == int(result["lags"]), result
        # No statistic, no p-value.
        assert (math.isnan(result["p_value"]) == math.isnan(result["kpss_stat"])
                and (math.isnan(result["p_value"]) or result["p_value"] in (0.01, 0.05, 0.10, 0.20))), result


def check_type_error_message(fn, exc):
    msg = str(exc)
    assert msg.startswith(f"{fn}(): incompatible function arguments."), msg
    assert "\n    1. (" in msg and "\n    2. (" not in msg, msg
    assert "Invoked with: " in msg, msg


def snapshot_arrays(objs):
    return [(o, o.tobytes()) for o in objs if isinstance(o, np.ndarray)]


def run_row(row):
    """Calls the function of one row and raises AssertionError unless it behaves as documented."""
    call_args = list(row.args) + list(row.kwargs.values())
    before = snapshot_arrays(call_args)
    fn = getattr(cc, row.fn)
    with warnings.catch_warnings():
        # Complex input is documented as converted (real part kept): NumPy's ComplexWarning
        # says so, and must not turn into an error under a strict warnings filter.
        warnings.simplefilter("ignore", getattr(np, "exceptions", np).ComplexWarning)
        try:
            result = fn(*row.args, **row.kwargs)
            error = None
        except Exception as exc:  # noqa: BLE001 - every exception is compared with the table
            result, error = None, exc
    for arr, data in before:
        assert arr.tobytes() == data, "an input array was written to"
    check_outcome(row, row.expect, result, error)


def check_outcome(row, expect, result, error):
    if isinstance(expect, OneOf):
        failures = []
        for option in expect.options:
            try:
                check_outcome(row, option, result, error)
                return
            except AssertionError as exc:
                failures.append(str(exc))
        raise AssertionError(" / ".join(failures))
    if isinstance(expect, Raises):
        assert error is not None, f"expected {expect.exc.__name__}, got {result!r}"
        assert type(error) is expect.exc, f"expected {expect.exc.__name__}, got {error!r}"
        if expect.exc is TypeError and expect.message is None:
            check_type_error_message(row.fn, error)
        elif expect.message is not None:
            assert str(error) == expect.message, str(error)
        return
    if error is not None:
        raise AssertionError(f"unexpected {type(error).__name__}: {error}")
    check_result_form(row.fn, row.args, row.kwargs, result)
    if isinstance(expect, Value):
        assert same(result, expect.expected), f"{result!r} != {expect.expected!r}"
    elif isinstance(expect, SameAs):
        reference = getattr(cc, expect.fn)(*expect.args, **expect.kwargs)
        assert same(result, reference), f"{result!r} != {reference!r}"
    elif isinstance(expect, Holds):
        assert expect.predicate(result), f"{expect.what}: got {result!r}"
    else:
        raise AssertionError(f"row {row.id} has no expectation")


# ----------------------------------------------------------------------------- inputs

rng = np.random.default_rng(20260615)
N = 40
Y = 100.0 + np.cumsum(rng.standard_normal(N))
X1 = rng.standard_normal(N)
X2 = rng.standard_normal(N)
WINDOW, MIN_OBS = 8, 5


def kpss_oracle(y, lags, demean=True):
    """KPSS statistic from its definition (Kwiatkowski et al. 1992, Bartlett weights)."""
    e = y - y.mean() if demean else y
    s = np.cumsum(e)
    n = len(y)
    lrv = e @ e / n
    for k in range(1, min(lags, n - 1) + 1):
        lrv += 2.0 * (1.0 - k / (lags + 1.0)) * (e[k:] @ e[:-k]) / n
    return (s @ s) / (n * n) / lrv


def close(a, b, rel=1e-10):
    return abs(a - b) <= rel * abs(b)


RULE_LAGS = float(math.ceil(12 * (N / 100) ** 0.25))  # Schwert's rule for N rows
# A test that is not run (max_lag < 0, a non-finite value, no variation): no statistic, no p-value.
NO_REGRESSION = {"adf_stat": NAN, "best_aic": NAN, "p_value": NAN, "used_lag": -1.0}
ADF_SHORT = {"adf_stat": NAN, "p_value": NAN, "used_lag": -1.0}


def nan_result(n):
    return {k: np.full(n, np.nan) for k in ROLLING_KEYS}


def rolling_window_oracle(r):
    """Window ending at NAN_IDX + 3 fitted by numpy.linalg.lstsq on its finite rows."""
    i = NAN_IDX + 3
    rows = [j for j in range(i - WINDOW + 1, i + 1) if j != NAN_IDX]
    A = np.column_stack([np.ones(len(rows)), X1[rows], X2[rows]])
    coef = np.linalg.lstsq(A, Y[rows], rcond=None)[0]
    got = np.array([r["alpha"][i], r["beta_B"][i], r["beta_Index"][i]])
    # The window that ends on the non-finite y keeps its coefficients, r2 and (its regressors
    # being finite) yhat.
    last = np.isfinite([r[k][NAN_IDX] for k in ROLLING_KEYS]).all()
    return last and np.allclose(got, coef, rtol=1e-9, atol=1e-12)


def with_value(base, idx, v):
    out = base.copy()
    out[idx] = v
    return out


def strided(base, step):
    buf = np.full(len(base) * abs(step), -7.0)
    view = buf[::step]
    view[:] = base
    return view


def unaligned(base):
    raw = np.frombuffer(b"\0" + base.tobytes(), dtype=np.float64, offset=1)
    assert not raw.flags.aligned
    return raw


def read_only(base):
    out = base.copy()
    out.setflags(write=False)
    return out


def as_matrix(base):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", PendingDeprecationWarning)
        return np.matrix(base)


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


def numpy_array_to_float():
    """Whether this NumPy still converts a one-element array to a float."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        try:
            float(np.array([1.0]))
        except TypeError:
            return False
    return True


NUMPY_ARRAY_TO_FLOAT = numpy_array_to_float()


class Floaty:
    def __float__(self):
        return 0.4


# Objects whose conversion protocols misbehave: the error they raise is a refusal like any other.
class RaisingFloat:
    def __float__(self):
        raise ZeroDivisionError("no float")


class StrFloat:
    def __float__(self):
        return "0.4"


class RaisingIndex:
    def __index__(self):
        raise OverflowError("no index")


class HugeIndex:
    def __index__(self):
        return 2**40


class RaisingArray:
    def __array__(self, dtype=None, copy=None):
        raise RuntimeError("no array")


class MatrixArray:
    def __array__(self, dtype=None, copy=None):
        return np.ones((3, 3))


def self_containing_list():
    lst = [1.0]
    lst.append(lst)
    return lst


# Array argument forms: (id, builder from a float64 base, outcome). "converted" means the
# documented forced conversion to float64: the result equals that of a contiguous float64 copy.
CONVERTED = "converted"


def dims_error(k):
    return Raises(ValueError, f"array has incorrect number of dimensions: {k}; expected 1")


TYPE_ERROR = Raises(TypeError)
ARRAY_FORMS = [
    ("list", lambda b: b.tolist(), CONVERTED),
    ("tuple", lambda b: tuple(b.tolist()), CONVERTED),
    ("array.array", lambda b: array.array("d", b), CONVERTED),
    ("memoryview", lambda b: memoryview(array.array("d", b)), CONVERTED),
    ("int64", lambda b: np.round(b * 10).astype(np.int64), CONVERTED),
    ("int8", lambda b: np.round(b).astype(np.int8), CONVERTED),
    ("uint64", lambda b: np.abs(np.round(b * 10)).astype(np.uint64), CONVERTED),
    ("bool", lambda b: b > 0, CONVERTED),
    ("float32", lambda b: b.astype(np.float32), CONVERTED),
    ("float16", lambda b: b.astype(np.float16), CONVERTED),
    ("longdouble", lambda b: b.astype(np.longdouble), CONVERTED),
    ("complex", lambda b: b + 0j, CONVERTED),
    ("big-endian", lambda b: b.astype(">f8"), CONVERTED),
    ("object-floats", lambda b: b.astype(object), CONVERTED),
    ("object-with-None", lambda b: np.array([None] + b.tolist()[1:], dtype=object), CONVERTED),
    ("numeric-strings", lambda b: b.astype(str), CONVERTED),
    ("masked", lambda b: np.ma.masked_array(b, mask=b > b.mean()), CONVERTED),
    ("every-second", lambda b: strided(b, 2), CONVERTED),
    ("reversed-view", lambda b: strided(b, -1), CONVERTED),
    ("column-of-2d", lambda b: np.column_stack([b, -b])[:, 0], CONVERTED),
    ("stride-0", lambda b: np.broadcast_to(b[3], b.shape), CONVERTED),
    ("read-only", read_only, CONVERTED),
    ("unaligned", unaligned, CONVERTED),
    ("0-d-array", lambda b: np.array(b[0]), dims_error(0)),
    ("python-float", lambda b: float(b[0]), dims_error(0)),
    ("numpy-scalar", lambda b: b[0], dims_error(0)),
    ("None", lambda b: None, dims_error(0)),
    ("2-d-column", lambda b: b.reshape(-1, 1), dims_error(2)),
    ("2-d-row", lambda b: b.reshape(1, -1), dims_error(2)),
    ("np.matrix", lambda b: as_matrix(b), dims_error(2)),
    ("3-d", lambda b: b.reshape(2, -1, 2), dims_error(3)),
    ("empty-2-d", lambda b: np.empty((0, 3)), dims_error(2)),
    ("word-strings", lambda b: np.array(["a"] * len(b)), TYPE_ERROR),
    ("str", lambda b: "abc", TYPE_ERROR),
    ("bytes", lambda b: b"abc", TYPE_ERROR),
    ("object-with-object", lambda b: np.array([object()] * len(b), dtype=object), TYPE_ERROR),
    ("ragged", lambda b: [[1.0, 2.0], [3.0]], TYPE_ERROR),
    ("generator", lambda b: (v for v in b), TYPE_ERROR),
    ("dict", lambda b: {0: 1.0}, TYPE_ERROR),
    ("raising-__array__", lambda b: RaisingArray(), TYPE_ERROR),
    ("2-d-__array__", lambda b: MatrixArray(), dims_error(2)),
    ("self-containing-list", lambda b: self_containing_list(), TYPE_ERROR),
]


def array_call(fn, arrays, **extra):
    if fn == "rolling_ols":
        return (*arrays, WINDOW, MIN_OBS), extra
    if fn == "fast_adf":
        return (arrays[0], 3), extra
    return (arrays[0],), extra


def array_form_rows():
    rows = []
    for fn in ("rolling_ols", "fast_adf", "fast_kpss"):
        bases = (Y, X1, X2) if fn == "rolling_ols" else (Y,)
        for form_id, build, outcome in ARRAY_FORMS:
            objs = [build(b) for b in bases]
            args, kwargs = array_call(fn, objs)
            if outcome == CONVERTED:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    copies = [np.array(o, dtype=np.float64) for o in objs]
                ref_args, _ = array_call(fn, copies)
                outcome = SameAs(fn, ref_args)
            rows.append(Row(f"{fn}-array-{form_id}", fn, args, kwargs, outcome))
    return rows


def scalar_rows():
    atm_price = 100.0 * math.erf(0.2 / (2.0 * math.sqrt(2.0)))  # Black(100, 100, 0.2, 1)
    iv = "implied_volatility"
    ok = (atm_price, 100.0, 100.0, 1.0, 1.0)
    call = (5.0, 110.0, 100.0, 1.0, 1.0)   # in the money, above intrinsic
    put = (15.0, 110.0, 120.0, 1.0, -1.0)

    def iv_row(id_, args, expect):
        return Row(f"iv-{id_}", iv, args, {}, expect)

    def near(v, rel=1e-12):
        return Holds(f"about {v}", lambda r: close(r, v, rel))

    rows = [
        iv_row("valid", ok, near(0.2)),
        iv_row("price-nan", (NAN, 100.0, 100.0, 1.0, 1.0), Value(NAN)),
        iv_row("F-nan", (atm_price, NAN, 100.0, 1.0, 1.0), Value(NAN)),
        iv_row("K-nan", (atm_price, 100.0, NAN, 1.0, 1.0), Value(NAN)),
        iv_row("T-nan", (atm_price, 100.0, 100.0, NAN, 1.0), Value(NAN)),
        iv_row("price-inf-call", (INF, 100.0, 90.0, 1.0, 1.0), Value(DBL_MAX)),
        iv_row("price-inf-put", (INF, 100.0, 90.0, 1.0, -1.0), Value(DBL_MAX)),
        iv_row("price-at-F-any-T", (100.0, 100.0, 90.0, 0.25, 1.0), Value(DBL_MAX)),
        iv_row("price-at-K-put-T-nan", (90.0, 100.0, 90.0, NAN, -1.0), Value(DBL_MAX)),
        iv_row("F-zero", (1.0, 0.0, 100.0, 1.0, 1.0), Value(DBL_MAX)),
        iv_row("F-negative", (1.0, -5.0, 100.0, 1.0, 1.0), Value(DBL_MAX)),
        iv_row("price-minus-inf-T1", (-INF, 100.0, 100.0, 1.0, 1.0), Value(-DBL_MAX)),
        iv_row("below-intrinsic-T4", (5.0, 110.0, 100.0, 4.0, 1.0), Value(-DBL_MAX / 2)),
        iv_row("below-intrinsic-T-quarter", (5.0, 110.0, 100.0, 0.25, 1.0), Value(-INF)),
        iv_row("below-intrinsic-T0", (5.0, 110.0, 100.0, 0.0, 1.0), Value(-INF)),
        iv_row("at-intrinsic", (10.0, 110.0, 100.0, 1.0, 1.0), Value(0.0)),
        iv_row("price-zero", (0.0, 100.0, 100.0, 1.0, 1.0), Value(0.0)),
        iv_row("price-minus-zero", (-0.0, 100.0, 100.0, 1.0, 1.0), Value(0.0)),
        iv_row("price-zero-T0", (0.0, 100.0, 100.0, 0.0, 1.0), Value(NAN)),
        iv_row("price-subnormal", (SUBNORMAL, 100.0, 100.0, 1.0, 1.0), Value(0.0)),
        iv_row("price-subnormal-unit", (SUBNORMAL, 1.0, 1.0, 1.0, 1.0),
               Holds("tiny non-negative", lambda r: 0.0 <= r < 1e-300)),
        iv_row("T-zero", (atm_price, 100.0, 100.0, 0.0, 1.0), Value(INF)),
        iv_row("T-negative", (atm_price, 100.0, 100.0, -1.0, 1.0), Value(NAN)),
        iv_row("T-inf", (atm_price, 100.0, 100.0, INF, 1.0), Value(0.0)),
        # T = -0.0 is T = 0: the volatility is +inf and the below-intrinsic sentinel -inf, as
        # for +0.0 (a division by sqrt(-0.0) = -0.0 would flip both signs, so that a valid
        # price would read as "below intrinsic" and the other way round).
        iv_row("iv-T-minus-zero", (atm_price, 100.0, 100.0, -0.0, 1.0), Value(INF)),
        iv_row("iv-below-intrinsic-T-minus-zero", (5.0, 110.0, 100.0, -0.0, 1.0), Value(-INF)),
        iv_row("theta-nan-is-call", (*call[:4], NAN), SameAs(iv, call)),
        iv_row("theta-zero-is-call", (*call[:4], 0.0), SameAs(iv, call)),
        iv_row("theta-minus-zero-is-call", (*call[:4], -0.0), SameAs(iv, call)),
        iv_row("theta-inf-is-call", (*call[:4], INF), SameAs(iv, call)),
        iv_row("theta-minus-inf-is-put", (*put[:4], -INF), SameAs(iv, put)),
        iv_row("theta-minus-subnormal-is-put", (*put[:4], -SUBNORMAL), SameAs(iv, put)),
        iv_row("bool-and-int-args", (atm_price, 100, 100, True, 1), SameAs(iv, ok)),
        iv_row("numpy-scalars", (np.float64(atm_price), np.float32(100), np.int64(100),
                                 np.int8(1), np.float16(1)), SameAs(iv, ok)),
        iv_row("float-protocol", (atm_price, 100, 100, 1, Floaty()), SameAs(iv, ok)),
        iv_row("huge-int", (atm_price, 10**400, 100.0, 1.0, 1.0),
               Raises(OverflowError, "F is an integer too large for a float")),
        iv_row("huge-negative-int", (atm_price, -(10**400), 100.0, 1.0, 1.0),
               Raises(OverflowError, "F is an integer too large for a float")),
        iv_row("None", (None, 100.0, 100.0, 1.0, 1.0), TYPE_ERROR),
        iv_row("str", (atm_price, "100", 100.0, 1.0, 1.0), TYPE_ERROR),
        iv_row("bytes", (atm_price, 100.0, b"1", 1.0, 1.0), TYPE_ERROR),
        iv_row("complex", (atm_price, 100.0, 100.0, 1.0, 1j), TYPE_ERROR),
        iv_row("list", ([atm_price], 100.0, 100.0, 1.0, 1.0), TYPE_ERROR),
        # A one-element array is a float through __float__ in the NumPy releases that still
        # allow it (with a DeprecationWarning; those that support Python 3.10), else refused.
        iv_row("array", (np.array([atm_price]), 100.0, 100.0, 1.0, 1.0),
               SameAs(iv, ok) if NUMPY_ARRAY_TO_FLOAT else TYPE_ERROR),
        Row("iv-keyword", iv, ok[:4], {"theta": 1.0}, TYPE_ERROR),
        Row("iv-four-args", iv, ok[:4], {}, TYPE_ERROR),
    ]

    hs = "heston_call_price"
    h = (100.0, 100.0, 1.0, 0.05, 0.04, 2.0, 0.04, 0.3, -0.7)

    def h_row(id_, pos, v, expect):
        args = list(h)
        args[pos] = v
        return Row(f"heston-{id_}", hs, tuple(args), {}, expect)

    def finite(r):
        return math.isfinite(r)

    def any_float(r):
        return True

    rows += [
        Row("heston-valid", hs, h, {}, Holds("about 10.394", lambda r: abs(r - 10.394) < 1e-3)),
        h_row("sigma-zero", 7, 0.0, Value(NAN)),
        h_row("sigma-minus-zero", 7, -0.0, Value(NAN)),
        h_row("S-zero", 0, 0.0, Value(NAN)),
        h_row("S-negative", 0, -100.0, Value(NAN)),
        h_row("K-zero", 1, 0.0, Value(NAN)),
        h_row("K-negative", 1, -1.0, Value(NAN)),
        h_row("S-nan", 0, NAN, Value(NAN)),
        h_row("K-nan", 1, NAN, Value(NAN)),
        h_row("V0-nan", 4, NAN, Value(NAN)),
        h_row("rho-nan", 8, NAN, Value(NAN)),
        h_row("T-zero", 2, 0.0, Holds("finite", finite)),
        h_row("sigma-subnormal", 7, SUBNORMAL, Holds("a float", any_float)),
        h_row("S-inf", 0, INF, Holds("a float", any_float)),
        h_row("T-inf", 2, INF, Holds("a float", any_float)),
        h_row("T-huge", 2, 1e300, Holds("a float", any_float)),
        h_row("kappa-minus-inf", 5, -INF, Holds("a float", any_float)),
        h_row("r-max", 3, DBL_MAX, Holds("a float", any_float)),
        h_row("rho-beyond-one", 8, 5.0, Holds("a float", any_float)),
        h_row("huge-int", 0, 10**400, TYPE_ERROR),
        h_row("None", 8, None, TYPE_ERROR),
        h_row("str", 3, "0.05", TYPE_ERROR),
        Row("heston-eight-args", hs, h[:8], {}, TYPE_ERROR),
    ]

    sb = "sabr_implied_vol_hagan"
    s = dict(F=100.0, K=90.0, T=1.0, alpha=0.2, beta=0.5, rho=-0.3, nu=0.4)

    def s_row(id_, expect, **over):
        return Row(f"sabr-{id_}", sb, (), {**s, **over}, expect)

    def s_same(**over):
        return SameAs(sb, (), {**s, **over})

    rows += [
        s_row("valid", Holds("positive", lambda r: r > 1e-4)),
        s_row("F-zero", Value(0.0), F=0.0),
        s_row("F-minus-zero", Value(0.0), F=-0.0),
        s_row("F-minus-inf", Value(0.0), F=-INF),
        s_row("K-negative", Value(0.0), K=-1.0),
        s_row("T-zero", Value(0.0), T=0.0),
        s_row("T-minus-zero", Value(0.0), T=-0.0),
        s_row("alpha-zero", Value(0.0), alpha=0.0),
        s_row("nu-negative", Value(0.0), nu=-1e-9),
        s_row("nu-minus-inf", Value(0.0), nu=-INF),
        s_row("nu-minus-zero", s_same(nu=0.0), nu=-0.0),
        s_row("F-nan", Value(NAN), F=NAN),
        s_row("K-nan", Value(NAN), K=NAN),
        s_row("T-nan", Value(NAN), T=NAN),
        s_row("alpha-nan", Value(NAN), alpha=NAN),
        s_row("beta-nan", Value(NAN), beta=NAN),
        s_row("nu-nan", Value(NAN), nu=NAN),
        s_row("rho-nan", s_same(rho=-0.9999), rho=NAN),
        s_row("rho-inf", s_same(rho=0.9999), rho=INF),
        s_row("rho-minus-inf", s_same(rho=-0.9999), rho=-INF),
        s_row("T-inf", Value(INF), T=INF),
        s_row("at-the-money-below-floor", Holds("no floor at the money", lambda r: 0 < r < 1e-7),
              F=100.0, K=100.0, alpha=1e-7, rho=0.0, nu=0.1),
        s_row("alpha-subnormal", Holds("a float", lambda r: True), alpha=SUBNORMAL),
        s_row("F-max", Holds("a float", lambda r: True), F=DBL_MAX),
        s_row("beta-huge", Holds("a float", lambda r: True), beta=1e308),
        s_row("keywords-as-ints-and-numpy", s_same(F=100.0, K=90.0),
              F=100, K=np.int32(90), T=np.float32(1.0)),
        s_row("index-protocol", s_same(T=1.0), T=Index(1)),
        s_row("decimal-and-fraction", s_same(F=100.0, K=90.0),
              F=decimal.Decimal("100"), K=fractions.Fraction(90)),
        s_row("huge-int", TYPE_ERROR, F=2**1024),
        s_row("None", TYPE_ERROR, rho=None),
        s_row("str", TYPE_ERROR, beta="0.5"),
        s_row("list", TYPE_ERROR, beta=[0.5]),
        s_row("raising-float", TYPE_ERROR, nu=RaisingFloat()),
        s_row("float-returning-str", TYPE_ERROR, nu=StrFloat()),
        Row("sabr-unknown-keyword", sb, (), {**s, "gamma": 1.0}, TYPE_ERROR),
    ]
    return rows


def int_and_string_rows():
    ro, adf, kpss = "rolling_ols", "fast_adf", "fast_kpss"
    yx = (Y, X1, X2)
    rows = []

    def r_row(id_, window, min_obs, expect, **kw):
        rows.append(Row(f"rolling-{id_}", ro, (*yx, window, min_obs), kw, expect))

    r_row("window-int32-max", I32_MAX, MIN_OBS, Value(nan_result(N)))
    r_row("window-int32-min", I32_MIN, MIN_OBS, Value(nan_result(N)))
    r_row("window-zero", 0, MIN_OBS, Value(nan_result(N)))
    r_row("window-beyond-n", N + 1, MIN_OBS, Value(nan_result(N)))
    r_row("window-one", True, 0, Value(nan_result(N)))
    r_row("window-numpy-int", np.int64(WINDOW), MIN_OBS, SameAs(ro, (*yx, WINDOW, MIN_OBS)))
    r_row("window-index-protocol", Index(WINDOW), MIN_OBS, SameAs(ro, (*yx, WINDOW, MIN_OBS)))
    r_row("window-2**31", 2**31, MIN_OBS, TYPE_ERROR)
    r_row("window-below-int32", I32_MIN - 1, MIN_OBS, TYPE_ERROR)
    r_row("window-numpy-2**31", np.int64(2**31), MIN_OBS, TYPE_ERROR)
    r_row("window-float", float(WINDOW), MIN_OBS, TYPE_ERROR)
    r_row("window-numpy-float", np.float64(WINDOW), MIN_OBS, TYPE_ERROR)
    r_row("window-None", None, MIN_OBS, TYPE_ERROR)
    r_row("window-str", "8", MIN_OBS, TYPE_ERROR)
    r_row("min-obs-int32-max", WINDOW, I32_MAX, Value(nan_result(N)))
    r_row("min-obs-int32-min", WINDOW, I32_MIN, SameAs(ro, (*yx, WINDOW, 3)))
    r_row("min-obs-beyond-window", WINDOW, WINDOW + 1, Value(nan_result(N)))
    r_row("min-obs-2**31", WINDOW, 2**31, TYPE_ERROR)
    r_row("min-obs-below-int32", WINDOW, I32_MIN - 1, TYPE_ERROR)
    same_ridge0 = SameAs(ro, (*yx, WINDOW, MIN_OBS), {"ridge_lambda": 0.0})

    def bad_ridge(text):
        return Raises(ValueError, f"ridge_lambda must be finite and non-negative, got {text}")

    r_row("ridge-nan", WINDOW, MIN_OBS, bad_ridge("nan"), ridge_lambda=NAN)
    r_row("ridge-minus-inf", WINDOW, MIN_OBS, bad_ridge("-inf"), ridge_lambda=-INF)
    r_row("ridge-negative", WINDOW, MIN_OBS, bad_ridge("-1"), ridge_lambda=-1.0)
    r_row("ridge-minus-zero", WINDOW, MIN_OBS, same_ridge0, ridge_lambda=-0.0)
    # A positive penalty, however small, takes the penalised solve: the same fit up to rounding.
    r_row("ridge-subnormal", WINDOW, MIN_OBS, Holds("the unpenalised fit up to rounding", lambda r: all(
        np.allclose(r[k], v, rtol=1e-9, atol=1e-12, equal_nan=True)
        for k, v in cc.rolling_ols(*yx, WINDOW, MIN_OBS).items())), ridge_lambda=SUBNORMAL)
    r_row("ridge-inf", WINDOW, MIN_OBS, bad_ridge("inf"), ridge_lambda=INF)
    r_row("ridge-max", WINDOW, MIN_OBS, Holds("a result", lambda r: True), ridge_lambda=DBL_MAX)
    r_row("ridge-str", WINDOW, MIN_OBS, TYPE_ERROR, ridge_lambda="1")
    r_row("ridge-None", WINDOW, MIN_OBS, TYPE_ERROR, ridge_lambda=None)

    def a_row(id_, y, max_lag, expect, **kw):
        rows.append(Row(f"adf-{id_}", adf, (y, max_lag), kw, expect))

    a_row("max-lag-int32-max", Y, I32_MAX, Value(ADF_SHORT))
    a_row("max-lag-int32-max-minus-1", Y, I32_MAX - 1, Value(ADF_SHORT))
    a_row("max-lag-int32-min", Y, I32_MIN, Value(NO_REGRESSION))
    a_row("max-lag-int32-min-plus-1", Y, I32_MIN + 1, Value(NO_REGRESSION))
    a_row("max-lag-minus-one", Y, -1, Value(NO_REGRESSION))
    a_row("max-lag-beyond-n", Y, N, Value(ADF_SHORT))
    a_row("max-lag-numpy-int", Y, np.int64(2), SameAs(adf, (Y, 2)))
    a_row("max-lag-bool", Y, True, SameAs(adf, (Y, 1)))
    a_row("max-lag-decimal", Y, decimal.Decimal("2.9"), SameAs(adf, (Y, 2)))
    a_row("max-lag-2**31", Y, 2**31, TYPE_ERROR)
    a_row("max-lag-below-int32", Y, I32_MIN - 1, TYPE_ERROR)
    a_row("max-lag-numpy-2**31", Y, np.int64(2**31), TYPE_ERROR)
    a_row("max-lag-float", Y, 2.0, TYPE_ERROR)
    a_row("max-lag-numpy-float", Y, np.float64(2.0), TYPE_ERROR)
    a_row("max-lag-None", Y, None, TYPE_ERROR)
    a_row("max-lag-raising-index", Y, RaisingIndex(), TYPE_ERROR)
    a_row("max-lag-huge-index", Y, HugeIndex(), TYPE_ERROR)
    # An empty series with a negative max_lag has no differences to form: an orderly answer
    # (the short result, or the ValueError of a refused length) is all that is asked.
    for lag in (-2, I32_MIN):
        rows.append(Row(f"adf-empty-max-lag-{lag}", adf, (np.empty(0), lag), {},
                        OneOf((Value(ADF_SHORT), Raises(ValueError)))))
    a_row("regression-bytes", Y, 2, SameAs(adf, (Y, 2), {"regression": "c"}), regression=b"c")
    a_row("regression-bytearray", Y, 2, SameAs(adf, (Y, 2), {"regression": "ct"}),
          regression=bytearray(b"ct"))
    a_row("regression-numpy-str", Y, 2, SameAs(adf, (Y, 2), {"regression": "ct"}),
          regression=np.str_("ct"))
    a_row("regression-embedded-nul", Y, 2, SameAs(adf, (Y, 2), {"regression": "n"}),
          regression="c\x00")
    a_row("regression-unicode", Y, 2, SameAs(adf, (Y, 2), {"regression": "n"}),
          regression="ç\u2603")
    a_row("regression-surrogate", Y, 2, TYPE_ERROR, regression="\ud800")
    a_row("regression-None", Y, 2, TYPE_ERROR, regression=None)
    a_row("regression-int", Y, 2, TYPE_ERROR, regression=1)
    a_row("autolag-empty", Y, 2, SameAs(adf, (Y, 2)), autolag="")
    a_row("autolag-long", Y, 2, SameAs(adf, (Y, 2)), autolag="x" * 100000)
    a_row("autolag-None", Y, 2, TYPE_ERROR, autolag=None)

    def k_row(id_, expect, y=Y, **kw):
        rows.append(Row(f"kpss-{id_}", kpss, (y,), kw, expect))

    def k_lags(lags, demean=True):
        return Holds(f"{lags} lags and the statistic of that many", lambda r: (
            r["lags"] == float(lags) and close(r["kpss_stat"], kpss_oracle(Y, lags, demean))))

    # With every Bartlett weight close to 1 the demeaned long-run variance cancels to rounding
    # noise (the autocovariances of demeaned data sum to zero): the level is kept for this one.
    k_row("nlags-int32-max", k_lags(I32_MAX, demean=False), regression="n", nlags="2147483647")
    k_row("nlags-int32-min", k_lags(I32_MIN), nlags="-2147483648")
    k_row("nlags-beyond-n", k_lags(N + 5), nlags=str(N + 5))
    k_row("nlags-2**31", SameAs(kpss, (Y,)), nlags="2147483648")
    k_row("nlags-below-int32", SameAs(kpss, (Y,)), nlags="-2147483649")
    k_row("nlags-many-digits", SameAs(kpss, (Y,)), nlags="9" * 400)
    k_row("nlags-leading-zeros", k_lags(7), nlags="0" * 400 + "7")
    k_row("nlags-white-space", k_lags(7), nlags="\t\n 7")
    k_row("nlags-plus-sign", k_lags(7), nlags="+7")
    k_row("nlags-embedded-nul", k_lags(7), nlags="7\x00junk")
    k_row("nlags-hex-is-zero", k_lags(0), nlags="0x10")
    k_row("nlags-non-ascii-space", SameAs(kpss, (Y,)), nlags="\u00a07")
    k_row("nlags-non-ascii-digit", SameAs(kpss, (Y,)), nlags="\u0663")
    k_row("nlags-empty", SameAs(kpss, (Y,)), nlags="")
    k_row("nlags-sign-only", SameAs(kpss, (Y,)), nlags="-")
    k_row("nlags-bytes", k_lags(7), nlags=b"7")
    k_row("nlags-surrogate", TYPE_ERROR, nlags="\udfff")
    k_row("nlags-int", TYPE_ERROR, nlags=7)
    k_row("regression-embedded-nul", SameAs(kpss, (Y,), {"regression": "n"}), regression="c\x00")
    k_row("regression-None", TYPE_ERROR, regression=None)
    return rows


def content_rows():
    """Special values inside otherwise valid arrays."""
    ro, adf, kpss = "rolling_ols", "fast_adf", "fast_kpss"
    rows = []
    y_nan = with_value(Y, NAN_IDX, NAN)
    ro_nan = (y_nan, X1, X2, WINDOW, MIN_OBS)
    rows += [
        Row("rolling-nan-row-fits-the-rest", ro, ro_nan, {},
            Holds("the window fits its finite rows (numpy.linalg.lstsq)", rolling_window_oracle)),
        Row("rolling-inf-row-as-nan", ro, (Y, with_value(X1, NAN_IDX, INF), X2, WINDOW, MIN_OBS),
            {}, SameAs(ro, (Y, with_value(X1, NAN_IDX, NAN), X2, WINDOW, MIN_OBS))),
        Row("rolling-minus-inf-row-as-nan", ro,
            (Y, X1, with_value(X2, NAN_IDX, -INF), WINDOW, MIN_OBS), {},
            SameAs(ro, (Y, X1, with_value(X2, NAN_IDX, NAN), WINDOW, MIN_OBS))),
        Row("rolling-all-nan", ro, (np.full(N, NAN), X1, X2, WINDOW, MIN_OBS), {},
            Value(nan_result(N))),
        Row("rolling-minus-zero-as-zero", ro, (np.where(X1 > 0, 0.0, -0.0), X1, X2, WINDOW, 3), {},
            SameAs(ro, (np.zeros(N), X1, X2, WINDOW, 3))),
        Row("rolling-max-values", ro, (np.full(N, DBL_MAX), X1, -np.full(N, DBL_MAX), WINDOW, 3),
            {}, Holds("a result", lambda r: True)),
        Row("rolling-subnormal-values", ro, (np.full(N, SUBNORMAL), X1, X2, WINDOW, 3), {},
            Holds("no infinity", lambda r: not any(np.isinf(a).any() for a in r.values()))),
        Row("rolling-intercept-copy-singular", ro, (Y, np.ones(N), X2, WINDOW, 3), {},
            Value(nan_result(N))),
        Row("rolling-intercept-copy-ridge", ro, (Y, np.ones(N), X2, WINDOW, 3),
            {"ridge_lambda": 1.0},
            Holds("estimated from row window-1 on",
                  lambda r: np.isfinite(r["alpha"][WINDOW - 1:]).all()
                  and np.isnan(r["alpha"][:WINDOW - 1]).all())),
        Row("rolling-empty", ro, (np.empty(0), [], (), WINDOW, MIN_OBS), {}, Value(nan_result(0))),
        Row("rolling-two-rows", ro, (Y[:2], X1[:2], X2[:2], 1, 0), {}, Value(nan_result(2))),
        Row("rolling-x1-shorter", ro, (Y, X1[:-1], X2, WINDOW, MIN_OBS), {},
            Raises(RuntimeError, "Input arrays must have the same length")),
        Row("rolling-x2-longer", ro, (Y, X1, np.append(X2, 1.0), WINDOW, MIN_OBS), {},
            Raises(RuntimeError, "Input arrays must have the same length")),
        Row("rolling-y-empty", ro, (np.empty(0), X1, X2, WINDOW, MIN_OBS), {},
            Raises(RuntimeError, "Input arrays must have the same length")),
        Row("rolling-x1-2-d-before-length", ro, (Y, X1[:-2].reshape(-1, 2), X2, WINDOW, MIN_OBS),
            {}, dims_error(2)),
        Row("rolling-x2-0-d", ro, (Y, X1, 1.5, WINDOW, MIN_OBS), {}, dims_error(0)),
        Row("rolling-y-2-d-first", ro, (Y.reshape(-1, 1), X1.reshape(1, -1, 1), X2, WINDOW, 3), {},
            dims_error(2)),
    ]
    y_first_nan = with_value(Y, 0, NAN)
    rows += [
        Row("adf-first-nan", adf, (y_first_nan, 2), {}, Value(NO_REGRESSION)),
        Row("adf-constant", adf, (np.ones(N), 3), {}, Value(NO_REGRESSION)),
        Row("adf-constant-ct", adf, (np.ones(N), 3), {"regression": "ct"}, Value(NO_REGRESSION)),
        Row("adf-inf", adf, (with_value(Y, 20, INF), 3), {}, Value(NO_REGRESSION)),
        Row("adf-max-values", adf, (np.full(N, DBL_MAX) * np.sign(X1), 2), {},
            Holds("a result", lambda r: True)),
        Row("adf-subnormal", adf, (np.full(N, SUBNORMAL) * np.arange(N), 2), {},
            Holds("a result", lambda r: True)),
        Row("adf-empty", adf, (np.empty(0), 0), {}, Value(ADF_SHORT)),
        Row("adf-nobs-four", adf, (Y[:10], 5), {}, Value(ADF_SHORT)),
        Row("adf-nobs-five", adf, (Y[:10], 4), {}, Holds("full result", lambda r: len(r) == 4)),
        Row("adf-2-d", adf, (np.stack([Y, Y]), 2), {}, dims_error(2)),
    ]
    rows += [
        Row("kpss-nan", kpss, (y_first_nan,), {},
            Value({"kpss_stat": NAN, "lags": RULE_LAGS, "p_value": NAN})),
        Row("kpss-inf", kpss, (with_value(Y, 5, INF),), {"regression": "ct"},
            Value({"kpss_stat": NAN, "lags": RULE_LAGS, "p_value": NAN})),
        Row("kpss-constant", kpss, (np.full(N, 3.0),), {},
            Value({"kpss_stat": NAN, "lags": RULE_LAGS, "p_value": NAN})),
        Row("kpss-empty", kpss, (np.empty(0),), {},
            Value({"kpss_stat": NAN, "lags": 0.0, "p_value": NAN})),
        Row("kpss-single-ct", kpss, ([3.0],), {"regression": "ct"},
            Value({"kpss_stat": NAN, "lags": 4.0, "p_value": NAN})),
        Row("kpss-subnormal", kpss, (np.full(N, SUBNORMAL) * np.arange(N),), {},
            Holds("a result", lambda r: True)),
        Row("kpss-max-values", kpss, (np.full(N, DBL_MAX) * np.sign(X1),), {},
            Holds("a result", lambda r: True)),
    ]
    # n*n overflows a 32-bit int from n = 46341 on: the statistic must still be right
    # (statsmodels is the oracle; its nlags=int uses the same Bartlett estimate).
    long_y = np.cumsum(np.random.default_rng(7).standard_normal(50_000)) * 1e-3
    rows.append(Row("kpss-long-series", kpss, (long_y,), {"nlags": "40"},
                    Holds("statsmodels' KPSS statistic", lambda r: close(
                        r["kpss_stat"], statsmodels_kpss(long_y, 40), 1e-9))))
    return rows


def statsmodels_kpss(y, lags):
    from statsmodels.tsa.stattools import kpss
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return kpss(y, regression="c", nlags=lags)[0]


ROWS = scalar_rows() + int_and_string_rows() + array_form_rows() + content_rows()
assert len({r.id for r in ROWS}) == len(ROWS), "row ids must be unique"
ROW_BY_ID = {r.id: r for r in ROWS}


# ----------------------------------------------------------------------------- isolation

def _script_main(skip):
    """Runs every row not in `skip`, reporting BEGIN/PASS/FAIL lines as it goes."""
    for row in ROWS:
        if row.id in skip:
            continue
        print(f"BEGIN {row.id}", flush=True)
        try:
            run_row(row)
        except AssertionError as exc:
            print(f"FAIL {row.id} {str(exc)!r}", flush=True)
        except Exception as exc:  # noqa: BLE001 - a broken row is a failure, not a crash
            print(f"FAIL {row.id} {exc!r}", flush=True)
        else:
            print(f"PASS {row.id}", flush=True)
    print("DONE", flush=True)


def run_table_isolated(timeout=600):
    """Runs the table in fresh interpreters: {row id: (verdict, text)}, verdict one of
    "pass", "fail" (an assertion) and "crash" (the interpreter died or hung on that row)."""
    outcome, skip = {}, []
    while True:
        try:
            proc = subprocess.run([sys.executable, __file__, *skip], capture_output=True,
                                  text=True, timeout=timeout)
            stdout, code = proc.stdout, proc.returncode
            tail = proc.stderr[-2000:]
        except subprocess.TimeoutExpired as exc:
            stdout = exc.stdout.decode() if isinstance(exc.stdout, bytes) else (exc.stdout or "")
            code, tail = None, f"no answer within {timeout} s"
        current = None
        for line in stdout.splitlines():
            word, _, rest = line.partition(" ")
            if word == "BEGIN":
                current = rest
            elif word in ("PASS", "FAIL"):
                row_id, _, msg = rest.partition(" ")
                outcome[row_id] = ("pass", "") if word == "PASS" else ("fail", msg)
                current = None
        if code == 0 and stdout.rstrip().endswith("DONE"):
            return outcome
        if current is None:
            raise RuntimeError(f"the table could not run in a subprocess (exit {code}):\n{tail}")
        how = "hung" if code is None else f"killed the interpreter (exit status {code})"
        outcome[current] = ("crash", f"{how}:\n{tail}")
        skip.append(current)


if __name__ == "__main__":
    _script_main(set(sys.argv[1:]))
else:
    import pytest

    @pytest.fixture(scope="module")
    def isolated():
        return run_table_isolated()

    def test_whole_table_in_a_fresh_interpreter(isolated):
        bad = {k: v for k, v in isolated.items()
               if v[0] == "crash" or (v[0] == "fail" and not ROW_BY_ID[k].known_failure)}
        assert not bad, "\n".join(f"{k}: {verdict} {text}" for k, (verdict, text) in bad.items())
        assert set(isolated) == set(ROW_BY_ID)

    @pytest.mark.parametrize("row_id", [
        pytest.param(r.id, marks=pytest.mark.xfail(reason=r.known_failure, strict=False))
        if r.known_failure else r.id for r in ROWS])
    def test_row(row_id, isolated):
        verdict, text = isolated[row_id]
        if verdict == "crash":
            pytest.fail(f"{row_id} {text}")  # never re-run a crash in this process
        run_row(ROW_BY_ID[row_id])
