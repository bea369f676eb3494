"""The public package's types follow its inputs: mypy --strict on a user's script that calls
every public function, and the same script run, so that the declared types are the real ones."""
import importlib.metadata
import importlib.util
import os
import subprocess
import sys
import textwrap

import pytest

# A user's script: each result kept in a variable of the type the call should give, and
# returned from functions typed accordingly (an Any there is an error under --strict).
USER_SCRIPT = """
    from __future__ import annotations  # pandas-stubs' Series[float] is no runtime expression

    import numpy as np
    import numpy.typing as npt
    import pandas as pd

    import cpp_core

    F64 = npt.NDArray[np.float64]
    strikes = np.array([90.0, 100.0, 110.0])
    by_name = pd.Series(strikes, index=["a", "b", "c"])
    grid = pd.DataFrame({"x": strikes, "y": strikes + 5.0})
    walk = np.cumsum(np.random.default_rng(1).standard_normal(200))


    def implied_vol(price: float) -> float:
        return cpp_core.implied_volatility(price, 100.0, 110.0, 1.0, flag="put")


    price: float = cpp_core.black_price(100.0, 110.0, 0.25, 1.0, flag="put")
    vol: float = implied_vol(price)
    vols: F64 = cpp_core.implied_volatility(np.full(3, 5.0), 100.0, strikes, 1.0, flag=-1.0)
    flagged: F64 = cpp_core.black_price(100.0, strikes, 0.2, 1.0, flag=["call", "put", "call"])
    vegas: pd.Series[float] = cpp_core.black_vega(100.0, by_name, 0.2, 1.0)
    frame_prices: pd.DataFrame = cpp_core.black_price(100.0, grid, 0.2, 1.0)
    normal_vol: float = cpp_core.implied_normal_volatility(5.0, 100.0, 100.0, 1.0)
    normal_prices: pd.Series[float] = cpp_core.bachelier_price(1.0, by_name / 100.0, 0.01, 2.0)
    smile: pd.Series[float] = cpp_core.sabr_implied_vol(100.0, by_name, 1.0, 0.2, 0.5, -0.3, 0.4)
    heston: float = cpp_core.heston_call_price(100.0, 100.0, 1.0, 0.02, 0.04, 1.5, 0.04, 0.5, -0.7)
    heston_grid: F64 = cpp_core.heston_call_price(100.0, strikes, 1.0, 0.02, 0.04, 1.5, 0.04, 0.5,
                                                  -0.7)
    heston_fit: cpp_core.HestonCalibration = cpp_core.heston_calibrate(
        100.0, np.tile(strikes, 2), np.repeat([0.5, 1.0], 3), 0.02,
        cpp_core.heston_call_price(100.0, np.tile(strikes, 2), np.repeat([0.5, 1.0], 3), 0.02,
                                   0.04, 1.5, 0.04, 0.5, -0.7))
    sabr_fit: cpp_core.SABRCalibration = cpp_core.sabr_calibrate(
        100.0, strikes, 1.0, cpp_core.sabr_implied_vol(100.0, strikes, 1.0, 0.2, 0.5, -0.3, 0.4), 0.5)
    params: dict[str, float] = heston_fit.params | sabr_fit.params
    black_greeks: cpp_core.Greeks = cpp_core.black_greeks(100.0, strikes, 0.2, 1.0, flag="put")
    normal_greeks: cpp_core.Greeks = cpp_core.bachelier_greeks(1.0, 1.01, 0.01, 2.0, r=0.03)
    ols: pd.DataFrame = cpp_core.rolling_ols(walk, np.column_stack([walk[::-1], np.sin(walk)]), 20)
    adf: cpp_core.ADFResult = cpp_core.adf(walk, regression="ct")
    kpss: cpp_core.KPSSResult = cpp_core.kpss(walk, nlags="legacy")
    adf_panel: pd.DataFrame = cpp_core.adf_panel(pd.DataFrame({"a": walk, "b": walk[::-1]}))
    kpss_panel: pd.DataFrame = cpp_core.kpss_panel(np.column_stack([walk, walk]), regression="ct")
    p_one: float = cpp_core.adf_pvalue(-3.1, regression="n")
    p_many: F64 = cpp_core.kpss_pvalue(np.array([0.1, 0.5]))
    levels: dict[str, float] = cpp_core.adf_critical_values(100) | cpp_core.kpss_critical_values()

    RESULTS = [(price, float), (vol, float), (vols, np.ndarray), (flagged, np.ndarray),
               (vegas, pd.Series), (frame_prices, pd.DataFrame), (normal_vol, float),
               (normal_prices, pd.Series), (smile, pd.Series), (heston, float),
               (heston_grid, np.ndarray), (ols, pd.DataFrame), (adf_panel, pd.DataFrame),
               (kpss_panel, pd.DataFrame), (p_one, float), (p_many, np.ndarray)]
    for value, kind in RESULTS:
        assert type(value) is kind, (type(value), kind)
    print("ran")
"""

# Each line is one misuse that mypy must report on exactly that line.
MISUSES = """
    import numpy as np
    import cpp_core
    cpp_core.implied_volatility(5.0, 100.0, 100.0, 1.0, flag="C")
    cpp_core.black_price(100.0, np.ones(3), 0.2, 1.0, flag=["call", "Put"])
    late: float = cpp_core.black_vega(100.0, np.ones(3), 0.2, 1.0)
    cpp_core.adf(np.ones(9), regression="nc")
    cpp_core.kpss(np.ones(9), nlags="hobijn")
    p: float = cpp_core.kpss_pvalue(np.ones(2))
"""


def mypy_strict(tmp_path, source):
    script = tmp_path / "user_script.py"
    script.write_text(textwrap.dedent(source).lstrip(), encoding="utf-8")
    env = {k: v for k, v in os.environ.items() if k not in ("MYPYPATH", "PYTHONPATH")}
    out = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-error-summary",
         "--cache-dir", str(tmp_path / "mypy-cache"), "--python-executable", sys.executable,
         script.name], cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)
    errors = [line for line in out.stdout.splitlines() if ": error:" in line]
    return out.returncode, errors, out.stdout + out.stderr


@pytest.fixture
def checker():
    if importlib.util.find_spec("mypy") is None:
        pytest.skip("mypy is not installed")
    try:
        importlib.metadata.version("pandas-stubs")
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("pandas-stubs is not installed: pandas alone declares no types")
    if "site-packages" not in importlib.util.find_spec("cpp_core").origin:
        pytest.skip("cpp_core runs from the source tree: mypy checks the installed package")
    return mypy_strict


def test_user_script_passes_mypy_strict_and_runs_with_those_types(checker, tmp_path):
    code, errors, output = checker(tmp_path, USER_SCRIPT)
    assert code == 0 and not errors, output
    run = subprocess.run([sys.executable, "user_script.py"], cwd=tmp_path, capture_output=True,
                         text=True, timeout=300)
    assert run.returncode == 0 and run.stdout.strip() == "ran", run.stdout + run.stderr


def test_mypy_reports_each_misuse(checker, tmp_path):
    code, errors, output = checker(tmp_path, MISUSES)
    assert code == 1 and {int(e.split(":")[1]) for e in errors} == set(range(3, 9)), output
