"""Where the public package is not installed (scripts/sanitize.sh imports the instrumented
_cpp_core from its build folder and installs nothing), take cpp_core from the source tree: it is
pure Python over _cpp_core. An installed cpp_core always wins; scripts/wheel.sh checks that the
installed one is what its clean venv imports."""
import importlib.util
import sys
from pathlib import Path

if importlib.util.find_spec("cpp_core") is None:
    sys.path.append(str(Path(__file__).resolve().parents[2] / "python"))
