"""The public package as a user meets it: real signatures, numpydoc docstrings, and inline types
that mypy reads from the installed package."""
import importlib.util
import inspect
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import cpp_core

FUNCTIONS = [name for name in cpp_core.__all__
             if inspect.isfunction(getattr(cpp_core, name))]


def test_every_public_function_has_a_signature_and_a_numpydoc_docstring():
    for name in FUNCTIONS:
        fn = getattr(cpp_core, name)
        params = inspect.signature(fn).parameters
        assert all(not p.name.startswith("arg") for p in params.values()), name
        doc = inspect.getdoc(fn)
        assert doc and "Parameters\n----------" in doc and "Returns\n-------" in doc, name
        for p in params.values():
            if p.kind is not p.VAR_KEYWORD:
                assert p.name in doc, (name, p.name)


GOOD = """
    import numpy as np
    import pandas as pd
    import cpp_core

    r: cpp_core.ADFResult = cpp_core.adf(np.ones(50), max_lag=2, regression="ct")
    p: float = r.pvalue + cpp_core.kpss([1.0, 2.0, 3.0, 4.0]).stat
    levels: dict[str, float] = r.critical_values
    vol = cpp_core.implied_volatility(5.0, 100.0, 100.0, 1.0, flag="put")
    panel = cpp_core.adf_panel(pd.DataFrame(np.ones((50, 2))), regression="n")
"""

# Each line is one misuse that mypy must report on exactly that line.
BAD = """
    import cpp_core
    cpp_core.adf([1.0], max_lag="3")
    lag: str = cpp_core.kpss([1.0]).used_lag
    cpp_core.rolling_ols([1.0], [[1.0, 2.0]], 5, min_nobs=2.5)
    cpp_core.adf_critical_values(nobs=100, regresion="c")
    cpp_core.kpss([1.0, 2.0, 3.0], regression="n")
"""


def test_mypy_reads_the_inline_types_of_the_installed_package(tmp_path):
    if importlib.util.find_spec("mypy") is None:
        pytest.skip("mypy is not installed")
    env = {k: v for k, v in os.environ.items() if k not in ("MYPYPATH", "PYTHONPATH")}

    def run(source, *options):
        (tmp_path / "snippet.py").write_text(textwrap.dedent(source).lstrip(), encoding="utf-8")
        out = subprocess.run(
            [sys.executable, "-m", "mypy", "--no-error-summary", "--ignore-missing-imports",
             "--cache-dir", str(tmp_path / "cache"), *options, "snippet.py"],
            cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)
        return out.returncode, out.stdout + out.stderr

    # The package's own source passes the strict checks.
    code, output = run("", "--strict", str(Path(__file__).resolve().parents[2] / "python"
                                              / "cpp_core"))
    assert code == 0, output
    code, output = run(GOOD)
    assert code == 0, output
    code, output = run(BAD)
    flagged = {int(line.split(":")[1]) for line in output.splitlines() if ": error:" in line}
    assert code == 1 and flagged == {2, 3, 4, 5, 6}, output


def test_pandas_is_optional():
    # Without pandas the package imports, arrays and the tests work, and the DataFrame
    # functions say what is missing.
    code = textwrap.dedent("""
        import sys
        sys.modules["pandas"] = None
        import numpy as np
        import cpp_core
        assert cpp_core.implied_volatility(np.array([5.0]), 100.0, 100.0, 1.0).shape == (1,)
        walk = np.cumsum(np.random.default_rng(0).standard_normal(200))
        assert 0.0 < cpp_core.adf(walk).pvalue < 1.0
        try:
            cpp_core.rolling_ols(walk, np.ones((200, 2)), 20)
        except ImportError as exc:
            assert "pandas" in str(exc)
        else:
            raise AssertionError("rolling_ols ran without pandas")
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=120)
    assert out.returncode == 0, out.stderr
