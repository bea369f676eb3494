"""Argument handling shared by the public functions: pandas detection without importing pandas,
one pandas "template" whose index (and columns) the result takes, the option-type flag, and
integer arguments that refuse floats and booleans."""
from __future__ import annotations

import importlib
import operator
import sys
from typing import Any, Callable

import numpy as np
import numpy.typing as npt

# Marks a call without an option-type argument (None is an invalid flag, not "no flag").
_NO_FLAG = object()


def pandas_module() -> Any:
    """pandas, imported on first use; functions that return DataFrames need it."""
    try:
        return importlib.import_module("pandas")
    except ImportError as exc:  # pragma: no cover - pandas is present wherever tests run
        raise ImportError("this function returns pandas objects: install pandas") from exc


def is_pandas(obj: object) -> bool:
    # A pandas object can only exist once pandas has been imported.
    pd = sys.modules.get("pandas")
    return pd is not None and isinstance(obj, (pd.Series, pd.DataFrame))


def is_series(obj: object) -> bool:
    pd = sys.modules.get("pandas")
    return pd is not None and isinstance(obj, pd.Series)


def is_frame(obj: object) -> bool:
    pd = sys.modules.get("pandas")
    return pd is not None and isinstance(obj, pd.DataFrame)


def as_float_array(value: object, name: str) -> npt.NDArray[np.float64]:
    """float64 view or copy of a scalar, sequence, ndarray, Series or DataFrame."""
    if value is None:
        raise TypeError(f"{name} must be a number or an array of numbers, not None")
    if isinstance(value, str):
        raise TypeError(f"{name} must be a number or an array of numbers, not str")
    try:
        if is_pandas(value):
            # Nullable dtypes (Float64, Int64) hold pd.NA for missing values: NaN here.
            return np.asarray(value.to_numpy(  # type: ignore[attr-defined]
                dtype=np.float64, na_value=np.nan))
        return np.asarray(value, dtype=np.float64)
    except (TypeError, ValueError) as exc:
        raise TypeError(f"{name} must be a number or an array of numbers: {exc}") from exc
    except OverflowError as exc:  # an int beyond the float range
        raise OverflowError(f"{name} is an integer too large for a float") from exc


def float_values(value: object, name: str) -> npt.NDArray[np.float64]:
    """as_float_array with a fast path for float64 Series and DataFrames, whose values are
    used in place (a per-call cost of well under a microsecond instead of several)."""
    if type(value) is np.ndarray and value.dtype == np.float64:
        return value
    pd = sys.modules.get("pandas")
    if pd is not None:
        values: Any = None
        if type(value) is pd.Series:
            values = value._values  # type: ignore[attr-defined]
        elif type(value) is pd.DataFrame:
            values = value.to_numpy()  # type: ignore[attr-defined]  # float64 if every column is
        if type(values) is np.ndarray and values.dtype == np.float64:
            return values
    return as_float_array(value, name)


# Option-type words, compared without regard to case: call/put, c/p (so also "C"/"P").
_CALL_WORDS = frozenset({"call", "c"})
_PUT_WORDS = frozenset({"put", "p"})
_FLAG_HELP = "'call'/'c' or 'put'/'p' (any case), or a number (+1 call, -1 put)"


def _flag_word(word: str) -> float:
    folded = word.strip().lower()
    if folded in _CALL_WORDS:
        return 1.0
    if folded in _PUT_WORDS:
        return -1.0
    raise ValueError(f"flag must be {_FLAG_HELP}, got {word!r}")


def option_flag(flag: object) -> npt.NDArray[np.float64] | float:
    """The numeric option type theta: 'call', 'c', 'C' -> +1, 'put', 'p', 'P' -> -1 (any case);
    numbers pass through (theta < 0 is a put, anything else a call, as in the core); arrays of
    words map element by element."""
    if isinstance(flag, str):
        return _flag_word(flag)
    if flag is None:
        raise TypeError(f"flag must be {_FLAG_HELP}, not None")
    arr = np.asarray(flag.to_numpy() if is_pandas(flag) else flag)  # type: ignore[attr-defined]
    if arr.dtype.kind in "OUS":
        # A missing flag (pd.NA, None or NaN in an object array) gives a NaN theta, and so a NaN
        # result, like a NaN in any other argument.
        pd = sys.modules.get("pandas")
        if pd is not None:
            # Each distinct word read once (a chain holds two or four): a tenth of the cost of
            # folding every element's case, which cost more than inverting the chain.
            codes, distinct = pd.factorize(arr.ravel())
            thetas = np.empty(len(distinct) + 1)
            thetas[-1] = np.nan  # code -1: missing
            for j, word in enumerate(distinct):
                text = word.decode() if isinstance(word, bytes) else word
                folded = text.strip().lower() if isinstance(text, str) else None
                if folded not in _CALL_WORDS and folded not in _PUT_WORDS:
                    raise ValueError(f"flag must hold only {_FLAG_HELP}, found {word!r}")
                thetas[j] = 1.0 if folded in _CALL_WORDS else -1.0
            flags: npt.NDArray[np.float64] = thetas[np.asarray(codes, dtype=np.intp)]
            return flags.reshape(arr.shape)
        missing = _missing(arr)
        words = np.char.lower(np.char.strip(np.where(missing, "call", arr).astype(str)))
        is_call = np.isin(words, list(_CALL_WORDS))
        bad = ~(is_call | np.isin(words, list(_PUT_WORDS)))
        if bad.any():
            raise ValueError(f"flag must hold only {_FLAG_HELP}, found {arr[bad].flat[0]!r}")
        return np.where(missing, np.nan, np.where(is_call, 1.0, -1.0))
    if arr.dtype.kind == "b":
        raise TypeError(f"flag must be {_FLAG_HELP}, not bool")
    return as_float_array(arr, "flag")


def _elementwise(arr: npt.NDArray[Any], test: Callable[[Any], bool]) -> npt.NDArray[np.bool_]:
    return np.array([test(x) for x in arr.flat], dtype=bool).reshape(arr.shape)


def _missing(arr: npt.NDArray[Any]) -> npt.NDArray[np.bool_]:
    """Where an array of flags holds a missing value: None, NaN or pandas' NA."""
    if arr.dtype.kind != "O":
        return np.zeros(arr.shape, dtype=bool)
    pd = sys.modules.get("pandas")
    na = pd.NA if pd is not None else None
    return _elementwise(arr, lambda x: x is None or x is na or (isinstance(x, float) and x != x))


def pandas_template(args: dict[str, object]) -> Any:
    """The first pandas argument; every other pandas argument must have the same kind, shape,
    index (and columns), since NumPy broadcasting would otherwise pair the wrong rows."""
    template: Any = None
    template_name = ""
    for name, value in args.items():
        if not is_pandas(value):
            continue
        if template is None:
            template, template_name = value, name
            continue
        other: Any = value
        if is_frame(other) != is_frame(template):
            raise ValueError(f"{name} and {template_name} mix a Series and a DataFrame: "
                             "pass both as Series, both as DataFrames, or one as a NumPy array")
        if not other.index.equals(template.index):
            raise ValueError(f"the index of {name} differs from that of {template_name}: "
                             "align them first (e.g. with .align or .reindex)")
        if is_frame(other) and not other.columns.equals(template.columns):
            raise ValueError(f"the columns of {name} differ from those of {template_name}")
    return template


def wrap_like(out: npt.NDArray[np.float64], template: Any, name: str | None = None) -> Any:
    """A Series/DataFrame on the template's index when the result has the template's shape; a
    float when every argument was a scalar (only 0-d arguments broadcast to a 0-d result);
    otherwise the ndarray."""
    if template is not None and out.shape == template.shape:
        pd = pandas_module()
        if is_frame(template):
            return pd.DataFrame(out, index=template.index, columns=template.columns)
        return pd.Series(out, index=template.index, name=name)
    if out.ndim == 0:
        return float(out)
    return out


# The number types that take the scalar path: Python's, and the NumPy scalars that indexing a
# float or integer array gives. Other numbers take the array path, with the same results.
_SCALAR_TYPES = frozenset({float, int, np.float64, np.float32, np.int64, np.int32})


def broadcast_call(raw: Callable[..., Any], args: dict[str, object], name: str,
                   flag: object = _NO_FLAG, scalar: Callable[..., float] | None = None,
                   post: Callable[[Any], Any] | None = None) -> Any:
    """Call a broadcasting core function on the arguments in order (``flag``, when given, is
    the option type and goes last as theta) and shape the result like the inputs. ``scalar``,
    the core's scalar form of the same function (equal element for element), takes calls whose
    arguments are all Python or NumPy numbers, where the array machinery would cost more than
    the computation. ``post``, when given, maps the core's result (a float or an ndarray) before
    it is shaped."""
    # A scalar computation takes 0.1 to 0.3 us: the checks and conversions run in C (issuperset,
    # map) rather than in generator expressions that would cost several times as much.
    numbers: Any = args.values()
    if scalar is not None and _SCALAR_TYPES.issuperset(map(type, numbers)) and (
            flag is _NO_FLAG or type(flag) is str or type(flag) in _SCALAR_TYPES):
        theta = () if flag is _NO_FLAG else (float(option_flag(flag)),)
        if theta and theta[0] != theta[0]:  # a NaN flag is a missing option type: NaN
            return float("nan")
        try:
            value = scalar(*map(float, numbers), *theta)
        except OverflowError:  # float() of an int beyond the float range: name the argument
            for key, arg in args.items():
                as_float_array(arg, key)
            raise
        return value if post is None else post(value)
    every = args if flag is _NO_FLAG else {**args, "flag": flag}
    template = pandas_template(every)
    values: list[Any] = [as_float_array(v, k) for k, v in args.items()]
    option_type: Any = None
    if flag is not _NO_FLAG:
        option_type = option_flag(flag)
        values.append(option_type)
    out = np.asarray(raw(*values), dtype=np.float64)
    if option_type is not None:
        # The core reads a NaN theta as a call; here a NaN or missing flag gives NaN, as the
        # docstrings promise for a NaN in any argument.
        no_type = np.isnan(option_type)
        if np.any(no_type):
            out = np.where(np.broadcast_to(no_type, out.shape), np.nan, out)
    if post is not None:
        out = post(out)
    return wrap_like(out, template, name)


def as_int(value: object, name: str, minimum: int | None = None) -> int:
    """An integer argument: ints and NumPy integers only (no floats, no bools)."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be an integer, not bool")
    try:
        result = operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{name} must be an integer, got {type(value).__name__}") from None
    if minimum is not None and result < minimum:
        raise ValueError(f"{name} must be at least {minimum}, got {result}")
    if result > 2**31 - 1:
        raise ValueError(f"{name} must fit a 32-bit integer, got {result}")
    return result
