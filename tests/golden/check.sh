#!/bin/bash
# Runs one golden case: BINARY CASE, from this folder. The arguments are
# CASE.args when it exists, else CASE.xml; the program is named "kalvex" in
# its argument vector so that usage lines do not depend on the build folder.
# Prints the difference and fails when standard output or the exit status
# differ from CASE.expected.
set -u
binary=$1
case=$2
run() {
    local args=("$case.xml")
    if [ -f "$case.args" ]; then read -r -a args < "$case.args" || true; fi
    (exec -a kalvex "$binary" "${args[@]}") 2>/dev/null
    printf '\n[exit %d]\n' "$?"
}
if [ "${REGENERATE:-}" = 1 ]; then
    run > "$case.expected"
else
    diff -u "$case.expected" <(run)
fi
