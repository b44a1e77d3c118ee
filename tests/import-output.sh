#!/bin/bash
# kalvex-import -o on a temporary directory: what each kind of path ends as,
# two imports to one path at once, an import stopped while it writes, and
# what a mistaken command line is told.
# Usage: import-output.sh KALVEX-IMPORT MODEL.inp
set -u
import=$(realpath "$1")
model=$(realpath "$2")
failed=0
fail() { echo "FAILED: $*"; failed=1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
"$import" "$model" > expected.xml 2> /dev/null || fail "import to standard output"
"$import" --roughness-mm 2 "$model" > other.xml 2> /dev/null || fail "import to standard output"

# Runs the import to PATH; the standard error must name the file when EXPECTED-STATUS is 1.
run() {  # EXPECTED-STATUS PATH
    "$import" "$model" -o "$2" 2> ../errors.txt
    local status=$?
    [ $status -eq "$1" ] || fail "-o $2: status $status: $(cat ../errors.txt)"
    if [ "$1" -eq 1 ] && ! grep -q "^kalvex-import: cannot write '$2': " ../errors.txt; then
        fail "-o $2: $(cat ../errors.txt)"
    fi
}

mkdir work && cd work
echo old > private.xml && chmod 600 private.xml
run 0 private.xml
[ "$(stat -c %a private.xml)" = 600 ] || fail "0600 file became $(stat -c %a private.xml)"
cmp -s private.xml ../expected.xml || fail "0600 file: not the document"

echo old > target.xml && ln -s target.xml link.xml
run 0 link.xml
[ -L link.xml ] || fail "the symbolic link was replaced"
cmp -s target.xml ../expected.xml || fail "symbolic link: the target is not the document"

echo "someone else's" > out.xml.partial
run 0 out.xml
[ "$(cat out.xml.partial)" = "someone else's" ] || fail "an existing .partial was touched"

mkfifo pipe
timeout 10 cat pipe > ../from-pipe.xml &
run 0 pipe
wait
[ -p pipe ] || fail "the FIFO was replaced"
cmp -s ../from-pipe.xml ../expected.xml || fail "FIFO: not the document"

mkdir folder
run 1 folder
[ -d folder ] || fail "the directory was replaced"

# A copy of /dev/null, so that a fault can never replace the real one.
if mknod null c 1 3 2> /dev/null; then
    run 0 null
    [ -c null ] || fail "the device was replaced"
else
    echo "not root: no device made, none tested"
    touch null
fi

[ "$(ls -A | sort | tr '\n' ' ')" = "folder link.xml null out.xml out.xml.partial pipe private.xml target.xml " ] ||
    fail "files left behind: $(ls -A)"

# Two imports to one path at once: each ends with a whole document.
for round in 1 2 3 4 5 6 7 8 9 10; do
    "$import" "$model" -o both.xml 2> /dev/null & first=$!
    "$import" --roughness-mm 2 "$model" -o both.xml 2> /dev/null & second=$!
    wait $first || fail "concurrent import failed"
    wait $second || fail "concurrent import failed"
    cmp -s both.xml ../expected.xml || cmp -s both.xml ../other.xml || fail "concurrent imports: a mixed document"
done
rm both.xml

# A large model stopped while its document is being written: no temporary
# file stays, the old document stays whole.
cd .. && mkdir stopped && cd stopped
awk 'BEGIN {
    n = 100000
    print "[JUNCTIONS]"; for (i = 1; i <= n; ++i) print " J" i, 10, 0.001
    print "[RESERVOIRS]\n R1 50\n[PIPES]\n P1 R1 J1 100 200 0.1"
    for (i = 2; i <= n; ++i) print " P" i, "J" (i - 1), "J" i, 100, 200, 0.1
    print "[OPTIONS]\n Units LPS\n Headloss D-W\n[END]" }' > ../large.inp
echo old > large.xml
stopped=0
for attempt in 1 2 3 4 5; do
    "$import" ../large.inp -o large.xml 2> /dev/null & pid=$!
    until compgen -G '.large.xml.*' > /dev/null || ! kill -0 $pid 2> /dev/null; do :; done
    kill -TERM $pid 2> /dev/null
    wait $pid
    status=$?
    [ "$(ls -A)" = large.xml ] || fail "left behind after SIGTERM: $(ls -A)"
    # Stopped just after the rename, the document is the new one, whole.
    if [ "$(head -c 4 large.xml)" = old ]; then
        [ "$(stat -c %s large.xml)" = 4 ] || fail "the old document was changed"
        [ $status -eq 143 ] && stopped=1 && break
    else
        [ "$(tail -n 1 large.xml)" = "</network>" ] || fail "SIGTERM left a partial document"
        echo old > large.xml
    fi
done
[ $stopped -eq 1 ] || fail "the import was never stopped while writing"

# A mistaken command line: status 2, and the first line says what is wrong.
while IFS='|' read -r args message; do
    read -r -a argv <<< "$args"
    first=$("$import" "${argv[@]}" 2>&1 > /dev/null | head -n 1)
    "$import" "${argv[@]}" > /dev/null 2>&1
    status=$?
    [ $status -eq 2 ] || fail "$args: status $status"
    [ "$first" = "kalvex-import: $message" ] || fail "$args: $first"
done << 'EOF'
--roughnes 0.1 m.inp|unknown option '--roughnes'; did you mean --roughness-mm?
--roughness-mm -1 m.inp|option '--roughness-mm' needs a number of millimetres, 0 or more
--reference-velocity 0 m.inp|option '--reference-velocity' needs a positive number of m/s
m.inp -o|option '-o' needs a value
m.inp n.inp|unexpected argument 'n.inp'
--bogus m.inp|unknown option '--bogus'
EOF
exit $failed
