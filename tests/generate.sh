#!/bin/bash
# kalvex-generate: arguments it refuses, and generated cities that solve with
# every pressure positive. Usage: generate.sh KALVEX-GENERATE KALVEX
set -u
generate=$1
kalvex=$2
failed=0
fail() { echo "FAILED: $*"; failed=1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# ARGUMENTS|STATUS|FIRST LINE OF STANDARD ERROR
while IFS='|' read -r arguments status message; do
    # shellcheck disable=SC2086  # the arguments are words
    "$generate" $arguments > "$dir/out" 2> "$dir/errors"
    got=$?
    [ $got -eq "$status" ] || fail "$arguments: status $got, not $status"
    [ "$(head -n 1 "$dir/errors")" = "$message" ] || fail "$arguments: '$(head -n 1 "$dir/errors")'"
    [ -s "$dir/out" ] && fail "$arguments: wrote a document"
done <<'CASES'
city abc|2|kalvex-generate: NODES must be a whole number from 1 to 100000000, not 'abc'
city -5|2|kalvex-generate: NODES must be a whole number from 1 to 100000000, not '-5'
city 0|2|kalvex-generate: NODES must be a whole number from 1 to 100000000, not '0'
city 12x|2|kalvex-generate: NODES must be a whole number from 1 to 100000000, not '12x'
city 99999999999999999999|2|kalvex-generate: NODES must be a whole number from 1 to 100000000, not '99999999999999999999'
city 10 -1|2|kalvex-generate: SEED must be a whole number from 0 to 4294967295, not '-1'
chain model.xml 0|2|kalvex-generate: COPIES must be a whole number from 1 to 100000000, not '0'
city|2|usage: kalvex-generate city NODES [SEED] | chain MODEL.xml COPIES
bogus 5|2|usage: kalvex-generate city NODES [SEED] | chain MODEL.xml COPIES
CASES

# Cities of one zone, of two, and of three (the third one pumped).
for nodes in 7 1000 15001; do
    "$generate" city $nodes > "$dir/city.xml" || fail "city $nodes: status $?"
    "$kalvex" "$dir/city.xml" > "$dir/report" || fail "city $nodes: solved with status $?"
    # The report's node lines after the echo's: the solved pressures.
    count=$(grep -c '^p=' "$dir/report")
    lowest=$(grep '^p=' "$dir/report" | tail -n $((count / 2)) | cut -d, -f1 | cut -d= -f2 | sort -g | head -n 1)
    awk -v p="$lowest" 'BEGIN { exit !(p > 0) }' || fail "city $nodes: lowest pressure $lowest Pa"
done
exit $failed
