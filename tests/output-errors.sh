#!/bin/bash
# Standard output that cannot be written is a failure: a full device and a
# reader that closed the pipe both end with status 1 and a message on
# standard error. Usage: output-errors.sh BINARY
set -u
binary=$1
failed=0
expect() {  # NAME STATUS STDERR-FILE
    if [ "$2" -ne 1 ] || ! grep -q "cannot write the output" "$3"; then
        echo "$1: status $2, standard error: $(cat "$3")"
        failed=1
    fi
}
errors=$(mktemp)
document=$(mktemp)
trap 'rm -f "$errors" "$document"' EXIT
# A report far larger than a pipe holds.
{
    printf '<network><nodes>'
    for ((i = 0; i < 5000; ++i)); do printf '<n type="ConstantPressure" pressure="1"/>'; done
    printf '</nodes></network>'
} > "$document"
"$binary" "$document" > /dev/full 2> "$errors"
expect "full device" $? "$errors"
"$binary" "$document" 2> "$errors" | head -c 10 > /dev/null
expect "closed pipe" "${PIPESTATUS[0]}" "$errors"
exit $failed
