#!/bin/bash
# Runs one golden case: BINARY CASE, from this folder. The arguments are
# CASE.args when it exists, else CASE.xml; the program is named "kalvex" in
# its argument vector so that usage lines do not depend on the build folder.
# Prints the difference and fails when standard output or the exit status
# differ from CASE.expected, or when a sanitizer reported on standard error.
# A third argument "clean" marks a document without mistakes: its standard
# error must stay empty, and --strict must change nothing.
set -u
binary=$1
case=$2
clean=${3:-}
run() {
    local args=("$case.xml")
    if [ -f "$case.args" ]; then read -r -a args < "$case.args" || true; fi
    (exec -a kalvex "$binary" "$@" "${args[@]}") 2>"$errors"
    printf '\n[exit %d]\n' "$?"
}
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
if [ "${REGENERATE:-}" = 1 ]; then
    run > "$case.expected"
else
    diff -u "$case.expected" <(run) || exit 1
    # A sanitized build reports on standard error, whatever the exit status.
    if grep -E 'Sanitizer|runtime error' "$errors"; then exit 1; fi
    if [ "$clean" = clean ]; then
        if [ -s "$errors" ]; then cat "$errors"; exit 1; fi
        diff -u "$case.expected" <(run --strict) || exit 1
        if [ -s "$errors" ]; then cat "$errors"; exit 1; fi
    fi
fi
