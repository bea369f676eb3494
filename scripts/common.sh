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

setup_venv() {
    local py
    py="$(find_python312)"
    if ! is_python312 "$VENV/bin/python"; then
        rm -rf "$VENV"
        "$py" -m venv "$VENV"
    fi
    "$VENV/bin/python" -m pip install -q --upgrade pip >/dev/null
    "$VENV/bin/python" -m pip install -q -r "$REPO_ROOT/requirements-dev.txt"
    # Build dependencies are in the venv already, so build without isolation.
    "$VENV/bin/python" -m pip install -q --no-build-isolation --force-reinstall --no-deps "$REPO_ROOT"
    PY="$VENV/bin/python"
    export PY
}
