#!/usr/bin/env bash
# Runs the format comparison: sets up the main job's needs with numpy and the
# package's korvo._testing (scripts/setup.sh --bench), installs the
# benchmark-only packages (the peer formats, matplotlib and the flights data
# set) into .venv, then runs benchmarks/compare.py with the arguments given here
# (for example --quick, --repeat 3, --only table20, or --only sweep for the
# cardinality sweep alone).
# A full run writes benchmarks/results/, the figures the README shows; a --quick
# or --only run writes build/benchmark-results/ and leaves them as they are.
set -euo pipefail
cd "$(dirname "$0")/.."

# The project itself (korvo and the brisel stand-in) comes from the usual
# set-up; korvo._testing lists the sections whose raw decompression compare.py
# times beside korvo's reads.
bash scripts/setup.sh --bench
VENV_PY=.venv/bin/python

# One package at a time, so a peer without a wheel for this Python is only
# skipped (compare.py reports it) instead of stopping the run.
while read -r requirement; do
  case "$requirement" in ''|'#'*) continue ;; esac
  # An already satisfied pin costs pip no download.
  "$VENV_PY" -m pip install -q "$requirement" 2>&1 | grep -v '^WARNING: Location' >&2 \
    || true
  "$VENV_PY" -m pip show -q "${requirement%%[=<>~!]*}" >/dev/null 2>&1 \
    || echo "bench: could not install $requirement; compare.py skips it" >&2
done < benchmarks/requirements.txt

exec "$VENV_PY" benchmarks/compare.py "$@"
