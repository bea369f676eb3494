# Shared set-up for the demo, test and benchmark commands: finds CPython 3.12, makes the
# virtual environment, installs the Python packages and builds and installs _cpp_core.
# Source it; honours PYTHON (interpreter to use) and VENV (environment folder).
set -euo pipefail

REPO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="${VENV:-$REPO_ROOT/.venv}"

is_python312() { [ -n "$1" ] && [ -x "$1" ] && "$1" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 12))' >/dev/null 2>&1; }

find_python312() {
    if [ -n "${PYTHON:-}" ]; then
        is_python312 "$PYTHON" || { echo "PYTHON=$PYTHON is not a working CPython 3.12" >&2; return 1; }
        echo "$PYTHON"; return 0
    fi
    local roots=()
    command -v pyenv >/dev/null 2>&1 && roots+=("$(pyenv root)")
    # The home folder from the user database too, in case HOME is not set.
    local home_dir
    home_dir="$(getent passwd "$(id -un)" | cut -d: -f6)"
    roots+=("${PYENV_ROOT:-}" "${HOME:-$home_dir}/.pyenv" "$home_dir/.pyenv" /opt/pyenv)
    local candidates=()
    for r in "${roots[@]}"; do
        [ -n "$r" ] || continue
        for p in "$r"/versions/3.12.*/bin/python3.12; do candidates+=("$p"); done
    done
    candidates+=("$(command -v python3.12 2>/dev/null || true)" /usr/bin/python3.12 /usr/local/bin/python3.12 "$(command -v python3 2>/dev/null || true)")
    for c in "${candidates[@]}"; do
        if is_python312 "$c"; then echo "$c"; return 0; fi
    done
    echo "CPython 3.12 not found: install it (e.g. pyenv install 3.12) or set PYTHON" >&2
    return 1
}

# CPython X.Y (the wheels are built for several): PYTHON<X><Y> if set (e.g. PYTHON310), else
# pyenv's newest X.Y.*, else pythonX.Y on PATH.
find_cpython() {
    local want="$1" var="PYTHON${1/./}" c
    local check="import sys; sys.exit(sys.version_info[:2] != tuple(map(int, '$want'.split('.'))))"
    local candidates=("${!var:-}")
    if command -v pyenv >/dev/null 2>&1; then
        while read -r c; do candidates+=("$c"); done < <(
            ls -d "$(pyenv root)"/versions/"$want".*/bin/python"$want" 2>/dev/null | sort -rV)
    fi
    candidates+=("$(command -v "python$want" 2>/dev/null || true)")
    for c in "${candidates[@]}"; do
        [ -n "$c" ] && [ -x "$c" ] && "$c" -c "$check" >/dev/null 2>&1 && { echo "$c"; return 0; }
    done
    echo "CPython $want not found: install it (e.g. pyenv install $want) or set $var" >&2
    return 1
}

apt_install() {
    # Debian packages for the native tests and tools; installed only when missing.
    local missing=()
    for pkg in "$@"; do dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg"); done
    [ ${#missing[@]} -eq 0 ] && return 0
    local SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
}

# A fingerprint of files' contents: stamps below skip work whose inputs have not changed.
fingerprint() {
    (cd "$REPO_ROOT" && find "$@" -type f -print0 2>/dev/null | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -c1-64)
}

# The virtual environment with the given dependency groups of pyproject.toml (by default
# `build`, `test` and `examples`, what CI needs; the demo asks for `build` and `demo` only, so
# that a first run installs no test oracles; `pip install --group dev` has them all).
# Installs a group only when pyproject.toml changed since it was last installed. Puts the
# environment first on PATH and exports VIRTUAL_ENV, so that `cmake --preset ...` finds its
# cmake, ninja, Python and pybind11.
setup_venv() {
    local py
    if ! is_python312 "$VENV/bin/python"; then
        py="$(find_python312)"
        rm -rf "$VENV"
        "$py" -m venv "$VENV"
    fi
    local wanted group groups=() missing=()
    wanted="$(fingerprint pyproject.toml)"
    [ $# -gt 0 ] || set -- build test examples
    for group in "$@"; do
        if [ "$(cat "$VENV/.cpp_core-group-$group" 2>/dev/null)" != "$wanted" ]; then
            missing+=("$group")
            groups+=(--group "$REPO_ROOT/pyproject.toml:$group")
        fi
    done
    if [ ${#missing[@]} -gt 0 ]; then
        # Dependency groups need pip >= 25.1.
        "$VENV/bin/python" -m pip install -q --upgrade "pip>=25.1" >/dev/null
        "$VENV/bin/python" -m pip install -q "${groups[@]}"
        for group in "${missing[@]}"; do echo "$wanted" >"$VENV/.cpp_core-group-$group"; done
    fi
    export VIRTUAL_ENV="$VENV" PATH="$VENV/bin:$PATH"
    PY="$VENV/bin/python"
    export PY
}

# Builds and installs _cpp_core into the environment, only when its sources changed since the
# last install or the installed module is not the regular one (e.g. after an editable install).
# scikit-build-core keeps its build folder (build/<wheel tag>), so a rebuild is incremental.
install_module() {
    local stamp="$VENV/.cpp_core-module" wanted origin
    wanted="$(fingerprint CMakeLists.txt pyproject.toml src include _cpp_core-stubs python)"
    origin="$("$PY" -c 'import importlib.util as u; s = u.find_spec("_cpp_core"); print(s.origin if s else "")' 2>/dev/null || true)"
    if [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ] || [[ "$origin" != "$VENV"/lib/*/site-packages/_cpp_core* ]]; then
        # Build dependencies are in the environment already, so build without isolation.
        "$PY" -m pip install -q --no-build-isolation --force-reinstall --no-deps "$REPO_ROOT"
        echo "$wanted" >"$stamp"
    fi
}
