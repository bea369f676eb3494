#!/usr/bin/env bash
# Set everything up and run the demo on the bundled data (pictures go to demo_output/).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
setup_venv build demo
install_module
cd "$REPO_ROOT"
exec "$PY" demo/main.py --out "${DEMO_OUT:-$REPO_ROOT/demo_output}"
