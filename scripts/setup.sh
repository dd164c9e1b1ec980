#!/usr/bin/env bash
# Installs everything korvo needs on a fresh Debian machine, then builds and
# installs the Python package into .venv. Every step is skipped when its result
# is already there, so running it again is cheap.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(build-essential cmake pkg-config libzstd-dev liblz4-dev libxxhash-dev clang-format-14
              libgtest-dev libbenchmark-dev clang-14 libclang-rt-14-dev)

missing=()
for pkg in "${APT_PACKAGES[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The newest CPython on the machine: pyenv's 3.13 where it is there. The
# package needs 3.12 or newer (requires-python in pyproject.toml), so an older
# one would only fail later, at the install.
pick_python() {
  local candidates=()
  if command -v pyenv >/dev/null 2>&1; then
    local root; root="$(pyenv root)"
    while IFS= read -r dir; do candidates+=("$dir/bin/python3"); done \
      < <(ls -d "$root"/versions/3.* 2>/dev/null | sort -V -r)
  fi
  candidates+=(python3.14 python3.13 python3.12 python3)
  for candidate in "${candidates[@]}"; do
    # pyenv shims exist for versions that are not active; only a run proves it works.
    if "$candidate" -c 'import sys, venv; assert sys.version_info >= (3, 12)' >/dev/null 2>&1; then
      command -v "$candidate"; return
    fi
  done
  echo "setup: no CPython 3.12 or newer found (the package needs 3.12 or newer)" >&2; exit 1
}

# A .venv made earlier with a Python the package refuses is made again.
if [ -x .venv/bin/python ] && ! .venv/bin/python -c 'import sys; assert sys.version_info >= (3, 12)' 2>/dev/null; then
  echo "setup: .venv has a Python older than 3.12; making it again"
  rm -rf .venv
fi
if [ ! -x .venv/bin/python ]; then
  PY="$(pick_python)"
  echo "setup: creating .venv with $PY"
  "$PY" -m venv .venv
fi
VENV_PY=.venv/bin/python
PIP_PACKAGES=(scikit-build-core cmake ninja pytest numpy)
if ! "$VENV_PY" -c 'import scikit_build_core, pytest, numpy, cmake, ninja' >/dev/null 2>&1; then
  "$VENV_PY" -m pip install -q --upgrade pip
  "$VENV_PY" -m pip install -q "${PIP_PACKAGES[@]}"
fi

# Build and install the Python package (korvo and the brisel stand-in), with
# the test-only extension korvo._testing that a user's `pip install .` leaves out.
"$VENV_PY" -m pip install -q --no-build-isolation -C cmake.define.KORVO_PYTHON_TESTING=ON .
