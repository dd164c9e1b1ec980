#!/usr/bin/env bash
# Formats the C++ sources with the tree's .clang-format, or with --check only
# reports files that are not formatted (and fails). The version is pinned:
# another clang-format may lay out the same code differently.
set -euo pipefail
cd "$(dirname "$0")/.."
CLANG_FORMAT="${CLANG_FORMAT:-clang-format-14}"
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  "$CLANG_FORMAT" --dry-run --Werror "${files[@]}"
  echo "format: ${#files[@]} C++ files follow .clang-format"
else
  "$CLANG_FORMAT" -i "${files[@]}"
fi
