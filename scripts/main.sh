#!/usr/bin/env bash
# The main job end to end: set up the machine and the Python package, then
# write brisel morsels to a korvo file and read them back (examples/roundtrip.py).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
.venv/bin/python examples/roundtrip.py "$@"
