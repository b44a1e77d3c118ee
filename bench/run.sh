#!/bin/bash
# The benchmark: whole runs of kalvex on generated networks of 10^3 to 10^6
# nodes and on the largest public models, with the in-process figures of
# kalvex-profile. Run on purpose from a release build:
#   bench/run.sh BUILD_DIR [WORK_DIR]
# Generated documents go to WORK_DIR (default /tmp/kalvex-bench).
set -eu
build=$(realpath "$1")
work=${2:-/tmp/kalvex-bench}
networks="$(dirname "$(realpath "$0")")/../../shared/networks/xml"
mkdir -p "$work"

documents=()
for n in 1000 10000 100000; do
    "$build/kalvex-generate" city $n > "$work/city$n.xml"  # fast, and follows the generator
    documents+=("$work/city$n.xml")
done
if [ -d "$networks" ]; then
    # Real structure at city scale: copies of the largest public model.
    for copies in 7 67; do
        [ -f "$work/nj1x$copies.xml" ] || "$build/kalvex-generate" chain "$networks/nj1.xml" $copies > "$work/nj1x$copies.xml"
        documents+=("$work/nj1x$copies.xml")
    done
    documents+=("$networks/bwsn2.xml" "$networks/nj1.xml" "$networks/pacific_city.xml")
fi

printf '%-18s %8s %8s %9s %-24s %8s %8s %8s %8s %8s %9s %8s %9s\n' network nodes lines entries path ms/call newton ms/iter "load ms" "checked" "whole s" "peak MB" "xmllint s"
for doc in "${documents[@]}"; do
    name=$(basename "$doc" .xml)
    read -r nodes lines entries perCall iterations perIteration load loadChecked _ < <("$build/kalvex-profile" "$doc" |
        sed -E 's/[a-z/-]+=//g')
    /usr/bin/time -f '%e %M' -o "$work/time.txt" "$build/kalvex" "$doc" > "$work/out.txt" 2> /dev/null || true
    read -r whole peak < "$work/time.txt"
    path=$(grep -m1 -oE 'failed \([a-z -]+ at call [0-9]+\)' "$work/out.txt" | sed -E 's/failed \((.*)\)/newton after \1/' || true)
    [ -n "$path" ] || path=plain
    /usr/bin/time -f '%e' -o "$work/time.txt" xmllint --noout --huge "$doc"
    printf '%-18s %8s %8s %9s %-24s %8s %8s %8s %8s %8s %9s %8d %9s\n' "$name" "$nodes" "$lines" "$entries" "${path:0:24}" \
        "$perCall" "$iterations" "$perIteration" "$load" "$loadChecked" "$whole" $((peak / 1024)) "$(cat "$work/time.txt")"
done

# kalvex-import on the largest public models: reading, the operating point
# (the model solved in process until its states settle) and the document.
models="$(dirname "$(realpath "$0")")/../../shared/networks/inp"
if [ -d "$models" ]; then
    printf '\n%-18s %9s %8s\n' model "import s" "peak MB"
    for name in nj1 bwsn2 pacific_city ky17 net6; do
        /usr/bin/time -f '%e %M' -o "$work/time.txt" "$build/kalvex-import" --roughness-mm 0.1 "$models/$name.inp" \
            -o "$work/$name.import.xml" 2> /dev/null || true
        read -r whole peak < "$work/time.txt"
        printf '%-18s %9s %8d\n' "$name" "$whole" $((peak / 1024))
    done
fi
