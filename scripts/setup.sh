#!/usr/bin/env bash
# Sets up a fresh Debian machine for korvo and builds and installs the Python
# package into .venv.
#
#   bash scripts/setup.sh            what the main job needs (scripts/main.sh):
#                                    the compiler, CMake, pkg-config, the zstd,
#                                    LZ4 and xxHash development packages and the
#                                    Python build tools; the package without the
#                                    test-only extension korvo._testing
#   bash scripts/setup.sh --tests    that and the test tools (scripts/test.sh):
#                                    clang-format, GoogleTest, Google Benchmark,
#                                    clang with its sanitizer runtimes for the
#                                    fuzzers, pytest and numpy; the package with
#                                    korvo._testing
#   bash scripts/setup.sh --bench    the main job's set-up, numpy and the package
#                                    with korvo._testing (scripts/bench.sh, which
#                                    installs the peer formats itself)
#
# Every step is skipped when its result is already there, so running it again
# is cheap. Nothing is taken away: once installed, korvo._testing stays in
# every later install, so that the main job and the tests do not reconfigure
# the package's build in turn.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=main
if [ $# -gt 0 ]; then
  case "$*" in
    --tests) mode=tests ;;
    --bench) mode=bench ;;
    *) echo "setup: unknown arguments '$*' (expected none, --tests or --bench)" >&2; exit 2 ;;
  esac
fi

APT_PACKAGES=(build-essential cmake pkg-config libzstd-dev liblz4-dev libxxhash-dev)
# Python package names; each imports under its name with '_' for '-'.
PIP_PACKAGES=(scikit-build-core cmake ninja)
case "$mode" in
  tests)
    APT_PACKAGES+=(clang-format-14 libgtest-dev libbenchmark-dev clang-14 libclang-rt-14-dev)
    PIP_PACKAGES+=(pytest numpy)
    ;;
  bench) PIP_PACKAGES+=(numpy) ;;
esac

# How long to wait for another package manager to let go of apt's and dpkg's
# locks: the machine's own updates often hold them in its first minutes.
LOCK_WAIT_SECONDS="${KORVO_LOCK_WAIT_SECONDS:-600}"

# apt-get with these arguments, tried again every 5 seconds while another
# package manager holds one of its locks: apt-get itself stops at once, and
# its DPkg::Lock::Timeout waits only for dpkg's locks, not for the lock of the
# package lists that `update` takes. Its output goes where this function's
# goes, its messages once it has ended; they are read in the C locale, where
# a refused lock has one text.
apt_get_waiting() {
  local deadline=$((SECONDS + LOCK_WAIT_SECONDS)) waiting="" errors status refusal
  while true; do
    status=0
    errors="$($SUDO env LC_ALL=C DEBIAN_FRONTEND=noninteractive apt-get "$@" 2>&1 >&3)" || status=$?
    refusal="$(grep -m1 "Could not get lock" <<<"$errors" || true)"
    if [ "$status" -eq 0 ] || [ -z "$refusal" ]; then
      [ -z "$errors" ] || printf '%s\n' "$errors" >&2
      return "$status"
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      printf '%s\n' "$errors" >&2
      echo "setup: gave up waiting for another package manager after $LOCK_WAIT_SECONDS seconds;" \
           "run this script again once it has finished" >&2
      return 1
    fi
    if [ -z "$waiting" ]; then
      echo "setup: another package manager is running (${refusal#E: });" \
           "waiting up to $LOCK_WAIT_SECONDS seconds for it to finish" >&2
      waiting=yes
    fi
    sleep 5
  done 3>&1
}

missing=()
for pkg in "${APT_PACKAGES[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  apt_get_waiting update -qq
  apt_get_waiting install -y -qq "${missing[@]}" >/dev/null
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
modules="$(IFS=,; echo "${PIP_PACKAGES[*]//-/_}")"
if ! "$VENV_PY" -c "import $modules" >/dev/null 2>&1; then
  "$VENV_PY" -m pip install -q --upgrade pip
  "$VENV_PY" -m pip install -q "${PIP_PACKAGES[@]}"
fi

# Build and install the Python package (korvo and the brisel stand-in). The
# tests and the benchmarks need the test-only extension korvo._testing, which
# a user's `pip install .` leaves out; an install that has it keeps it.
testing_extension=OFF
if [ "$mode" != main ] || compgen -G ".venv/lib/python*/site-packages/korvo/_testing.*" >/dev/null; then
  testing_extension=ON
fi
"$VENV_PY" -m pip install -q --no-build-isolation -C cmake.define.KORVO_PYTHON_TESTING=$testing_extension .
