#!/bin/bash
# Runs one golden case: BINARY CASE, from this folder. The arguments are
# CASE.args when it exists, else CASE.xml; the program is named "kalvex" in
# its argument vector so that usage lines do not depend on the build folder.
# Prints the difference and fails when standard output or the exit status
# differ from CASE.expected, or when a sanitizer reported on standard error.
set -u
binary=$1
case=$2
run() {
    local args=("$case.xml")
    if [ -f "$case.args" ]; then read -r -a args < "$case.args" || true; fi
    (exec -a kalvex "$binary" "${args[@]}") 2>"$errors"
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
fi
