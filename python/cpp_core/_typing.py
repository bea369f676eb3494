"""Type aliases of the public signatures: what the overloads accept and return.

A call with numbers only returns a float, one with a Series a Series on its index, one with a
DataFrame a DataFrame, and any other array_like an ndarray (float64). pandas appears only in
annotations, so importing cpp_core does not import it.
"""
from __future__ import annotations

from typing import TYPE_CHECKING, Any, Literal, Sequence, Union

import numpy as np
import numpy.typing as npt

#: A number: a Python float or int, or a NumPy number (an element of an array).
Number = Union[float, np.floating[Any], np.integer[Any]]
#: The option type of one quote: 'call' or 'put', or theta (negative for a put).
Flag = Union[Literal["call", "put"], Number]
#: Option types of several quotes: an array or a sequence of flags.
FlagArray = Union[npt.NDArray[Any], Sequence[Flag]]
#: What an implied volatility gives for a price that has none (see the functions' ``errors``).
Errors = Literal["warn", "coerce", "raise", "sentinel"]
#: The float64 result of an array call.
FloatArray = npt.NDArray[np.float64]

if TYPE_CHECKING:
    import pandas as pd

    #: Arguments of a call that returns a Series: numbers and Series on one index.
    SeriesArg = Union[Number, pd.Series[Any]]
    SeriesFlag = Union[Flag, pd.Series[Any]]
    #: Arguments of a call that returns a DataFrame: numbers and DataFrames of one shape.
    FrameArg = Union[Number, pd.DataFrame]
    FrameFlag = Union[Flag, FlagArray, pd.Series[Any], pd.DataFrame]
