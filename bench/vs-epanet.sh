#!/bin/bash
# Whole runs of kalvex against EPANET 2.2 on the public models and square
# grids, side by side (the script and EPANET live beside the repository, in
# ../shared/bench). Run on purpose from a release build:
#   bench/vs-epanet.sh BUILD_DIR [--big] [--runs N] ...
set -eu
script="$(dirname "$(realpath "$0")")/../../shared/bench/vs-epanet.py"
[ -f "$script" ] || { echo "vs-epanet.sh: no $script" >&2; exit 2; }
exec python3 "$script" "$@"
