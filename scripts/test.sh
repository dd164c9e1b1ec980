#!/usr/bin/env bash
# Runs every test: the set-up with the test tools (scripts/setup.sh --tests),
# the check that the C++ sources follow .clang-format, the C++ suite plain, with
# the portable kernels (chosen at run time, and in a build without the wide
# ones) and under ASan+UBSan, each reader entry point under libFuzzer for a
# bounded time, then pytest against the installed package. Fails when pytest
# collects no test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests

JOBS="$(nproc)"
export PATH="$PWD/.venv/bin:$PATH"

# The C++ sources follow .clang-format (scripts/format.sh lays them out).
bash scripts/format.sh --check

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$JOBS"
ctest --test-dir build/release -j "$JOBS" --output-on-failure

# The portable kernels: chosen at run time in the release build, and as the
# only ones in a build that leaves the wide kernels out.
KORVO_KERNELS=portable ctest --test-dir build/release -j "$JOBS" --output-on-failure
cmake -S . -B build/portable -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_WIDE_KERNELS=OFF \
  -DKORVO_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/portable -j "$JOBS"
ctest --test-dir build/portable -j "$JOBS" --output-on-failure

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVO_SANITIZE=ON >/dev/null
cmake --build build/sanitize -j "$JOBS"
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/sanitize -j "$JOBS" --output-on-failure

# Every reader entry point under libFuzzer for a bounded time, seeded with
# files the writer produces; any crash, leak or out-of-memory fails the run.
FUZZ_BUILD_JOBS="$JOBS" bash scripts/fuzz.sh "${KORVO_FUZZ_SECONDS:-45}"

# pytest exits 5 when it collects no test: the Python suites did not run, and
# the run fails like any other that misses its tests.
rc=0
.venv/bin/pytest -q -p no:cacheprovider --import-mode=importlib tests || rc=$?
if [ "$rc" -eq 5 ]; then
  echo "test: pytest collected no test from tests/ (exit 5), so the Python suites did not run" >&2
fi
exit "$rc"
