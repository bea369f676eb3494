"""The typed stub (_cpp_core-stubs/__init__.pyi) against the runtime module and under mypy."""
import ast
import importlib.util
import os
import shutil
import subprocess
import sys
import sysconfig
import textwrap
from pathlib import Path

import pytest

import _cpp_core

REPO_STUB = Path(__file__).resolve().parents[2] / "_cpp_core-stubs" / "__init__.pyi"


def stub_functions():
    tree = ast.parse(REPO_STUB.read_text(encoding="utf-8"))
    return ast.get_docstring(tree), {
        node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}


def test_stub_covers_every_function_with_the_runtime_signature_and_docstring():
    module_doc, functions = stub_functions()
    assert module_doc == _cpp_core.__doc__
    public = {name for name in dir(_cpp_core)
              if not name.startswith("_") and callable(getattr(_cpp_core, name))}
    # Every public function is typed; private ones the public package calls may be, and every
    # function the stub types exists with the stub's signature.
    assert public <= set(functions)
    assert all(callable(getattr(_cpp_core, name, None)) for name in functions)
    for name, node in functions.items():
        # pybind11's generated signature line, "/" after the positional-only parameters.
        args = node.args.posonlyargs + node.args.args
        defaults = [None] * (len(args) - len(node.args.defaults)) + node.args.defaults
        text = [f"{a.arg}: {ast.unparse(a.annotation)}" + ("" if d is None else f" = {ast.unparse(d)}")
                for a, d in zip(args, defaults)]
        if node.args.posonlyargs:
            text.insert(len(node.args.posonlyargs), "/")
        if node.args.kwonlyargs:  # keyword-only arguments follow pybind11's "*"
            text.append("*")
            text += [f"{a.arg}: {ast.unparse(a.annotation)}" +
                     ("" if d is None else f" = {ast.unparse(d)}")
                     for a, d in zip(node.args.kwonlyargs, node.args.kw_defaults)]
        params = ", ".join(text)
        stub_signature = f"{name}({params}) -> {ast.unparse(node.returns)}"
        runtime_signature, _, runtime_doc = getattr(_cpp_core, name).__doc__.partition("\n\n")
        assert stub_signature == runtime_signature
        assert ast.get_docstring(node) == runtime_doc.strip()


def test_positional_only_marker_matches_the_runtime():
    # These refuse keywords, even their own parameter names; the stub says so with "/".
    _, functions = stub_functions()
    marked = {name for name, node in functions.items() if node.args.posonlyargs}
    assert marked == {"implied_volatility", "heston_call_price", "implied_normal_volatility"}
    for name in marked:
        names = [a.arg for a in functions[name].args.posonlyargs]
        with pytest.raises(TypeError):
            getattr(_cpp_core, name)(**dict.fromkeys(names, 1.0))


GOOD = """
    import numpy as np
    import numpy.typing as npt
    import _cpp_core

    iv: float = _cpp_core.implied_volatility(4.29, 100.0, 110, 1.0, 1)
    vols: npt.NDArray[np.float64] = _cpp_core.implied_volatility_array(
        np.ones(3), 100.0, [90, 100, 110], 1.0, -1)
    prices = _cpp_core.black_price_array(F=100.0, K=np.ones(3), sigma=0.2, T=1, theta=1)
    panel: dict[str, npt.NDArray[np.float64]] = _cpp_core.fast_adf_panel(
        np.ones((4, 50)), 2, axis=0)
    stat: float = _cpp_core.fast_kpss(np.ones(50), nlags="5")["kpss_stat"]
    fit = _cpp_core.rolling_ols([1.0], [2.0], [3.0], 20, 10)["yhat"].mean()
"""

# Each line is one misuse that mypy must report on exactly that line.
BAD = """
    import _cpp_core
    _cpp_core.implied_volatility(price=1.0, F=1, K=1, T=1, theta=1)
    _cpp_core.fast_adf([1.0, 2.0])
    vega: str = _cpp_core.black_vega_array(1, 1, 1, 1)
    _cpp_core.fast_kpss_panel([[1.0]], regression=3)
    _cpp_core.heston_call_price(1, 2, 3)
    _cpp_core.sabr_implied_vol_hagan(F=1, K=1, T=1, alpha=1, beta=1, rho=1, mu=1)
"""


def installed_stub():
    for key in ("platlib", "purelib"):
        candidate = Path(sysconfig.get_paths()[key]) / "_cpp_core-stubs" / "__init__.pyi"
        if candidate.exists():
            return candidate
    return None


def run_mypy(tmp_path, cache, source, mypypath):
    (tmp_path / "snippet.py").write_text(textwrap.dedent(source).lstrip(), encoding="utf-8")
    env = {k: v for k, v in os.environ.items() if k not in ("MYPYPATH", "PYTHONPATH")}
    if mypypath:
        env["MYPYPATH"] = str(mypypath)
    out = subprocess.run(
        [sys.executable, "-m", "mypy", "--no-error-summary", "--cache-dir", str(cache),
         "--python-executable", sys.executable, "snippet.py"],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)
    return out.returncode, out.stdout + out.stderr


@pytest.mark.parametrize("where", ["repository", "installed"])
def test_mypy_sees_the_api(where, tmp_path, request):
    if importlib.util.find_spec("mypy") is None:
        pytest.skip("mypy is not installed")
    if where == "repository":
        # The stub as a plain module stub on MYPYPATH (the development tree, no install).
        stubs = tmp_path / "stubs"
        stubs.mkdir()
        shutil.copy(REPO_STUB, stubs / "_cpp_core.pyi")
        mypypath = stubs
    else:
        # The stub-only package found by mypy in site-packages (PEP 561), as pip installs it.
        if installed_stub() is None:
            pytest.skip("the package is not installed in this environment")
        mypypath = None
    # mypy's cache of NumPy's stubs saves most of its run time on the next session.
    cache = (request.config.cache.mkdir(f"mypy-{where}") if hasattr(request.config, "cache")
             else tmp_path / "mypy-cache")

    code, output = run_mypy(tmp_path, cache, GOOD, mypypath)
    assert code == 0, output

    code, output = run_mypy(tmp_path, cache, BAD, mypypath)
    flagged = {int(line.split(":")[1]) for line in output.splitlines() if ": error:" in line}
    assert code == 1 and flagged == set(range(2, 8)), output
