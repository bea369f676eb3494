#!/usr/bin/env bash
# Build the Sphinx site in docs/ with warnings as errors: the demo's figures first, then the API
# reference from the docstrings of the cpp_core package that $PY imports (the development venv by
# default; scripts/wheel.sh passes the clean venv that holds the installed wheel).
set -euo pipefail
REPO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PY="${PY:-$REPO_ROOT/.venv/bin/python}"
DOCS_OUT="${DOCS_OUT:-$REPO_ROOT/docs/_build/html}"
cd "$REPO_ROOT"
MPLBACKEND=Agg "$PY" demo/main.py --out docs/_generated/figures >/dev/null
"$PY" -m sphinx -W --keep-going -q -b html docs "$DOCS_OUT"
echo "Documentation written to $DOCS_OUT"
