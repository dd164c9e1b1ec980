#!/usr/bin/env bash
# The main job end to end: set up what it needs (scripts/setup.sh without the
# test tools) and install the Python package, then write brisel morsels to a
# korvo file and read them back (examples/roundtrip.py).
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bash scripts/main.sh [PATH]

Sets up what the main job needs and installs the Python package
(scripts/setup.sh, without the test tools), then writes
three row groups of brisel morsels to a korvo file, prints its schema,
statistics and zone maps, and reads every row group back (examples/roundtrip.py).

  PATH        keep the file there (relative to the folder you run this from);
              without it the file goes to a temporary folder that is removed
  -h, --help  print this and exit
EOF
}

refuse() {
  echo "main.sh: $1" >&2
  usage >&2
  exit 2
}

# Arguments are checked before any set-up runs, so a typo costs nothing.
path=""
for arg in "$@"; do
  case "$arg" in
    -h | --help) usage; exit 0 ;;
    -*) refuse "unknown option '$arg'" ;;
    "") refuse "the path is empty" ;;
    *)
      [ -z "$path" ] || refuse "one path at most (got '$path' and '$arg')"
      path="$arg"
      ;;
  esac
done

# A relative path is the caller's: resolve it before moving to the repository.
case "$path" in
  "" | /*) ;;
  *) path="$PWD/$path" ;;
esac

cd "$(dirname "$0")/.."
bash scripts/setup.sh
.venv/bin/python examples/roundtrip.py ${path:+"$path"}
