#!/bin/bash
# Rewrites every CASE.expected from BINARY. Read the diff against the
# physics before committing it.
set -eu
binary=$(realpath "$1")
cd "$(dirname "$0")"
for args in *.args *.xml; do
    case=${args%.*}
    REGENERATE=1 bash check.sh "$binary" "$case"
done
