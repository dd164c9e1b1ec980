#!/usr/bin/env bash
# Builds the libFuzzer targets of the reader with clang (address and
# undefined-behaviour sanitizers), writes a seed corpus from the writer and
# runs each target for a bounded time. Fails on the first crash, leak,
# timeout or out-of-memory report. Crashing inputs are left in
# build/fuzz/artifacts/; keep each one as a regression case in tests/reader/.
# Needs clang and its sanitizer runtimes, which scripts/setup.sh --tests
# installs (scripts/test.sh runs both).
#
#   scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/fuzz"
jobs="${FUZZ_BUILD_JOBS:-8}"

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_SANITIZE=ON -DKORVO_BUILD_FUZZ=ON \
  -DKORVO_BUILD_TESTS=OFF -DKORVO_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$jobs"

seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$seeds" "$build/artifacts"
"$build/fuzz/make_seed_corpus" "$seeds"

status=0
for target in fuzz_read_metadata fuzz_read_row_group_metadata fuzz_read_morsel fuzz_footer_extent; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  echo "== $target for ${seconds}s"
  if ! "$build/fuzz/$target" "$corpus" "$seeds" \
      -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=10 -max_len=16384 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" 2>"$build/$target.log"; then
    echo "!! $target failed; see $build/$target.log and $build/artifacts/" >&2
    tail -40 "$build/$target.log" >&2
    status=1
  else
    grep -E "^stat::(number_of_executed_units|peak_rss_mb)" "$build/$target.log" || true
  fi
done
exit $status
