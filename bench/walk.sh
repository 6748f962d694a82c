#!/usr/bin/env bash
# Usage: bench/walk.sh [ENTRIES]   (default: 10000)
# Builds a folder tree of ENTRIES entries (directories three wide and five
# deep, the files spread over them, one file in twenty an .img) and times the
# floppy image walk over it against `find TREE -maxdepth 6 -type f`, which
# lists the same six levels. The walk stops at 1024 images and keeps at most
# 8192 entries of a folder, so the tree stays below both (about 5% images,
# a few dozen entries a folder): the walk then lists everything find does.
# The walk's figure is the median of in-process runs; find's, hyperfine's
# median, includes starting the process (about a millisecond).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
entries="${1:-10000}"

bench_build spindra_bench_walk

tree="$work/tree"
mkdir "$tree"
dirs=("$tree")
frontier=("$tree")
for _ in 1 2 3 4 5; do
    next=()
    for d in "${frontier[@]}"; do
        for b in a b c; do
            mkdir "$d/$b"
            next+=("$d/$b")
        done
    done
    dirs+=("${next[@]}")
    frontier=("${next[@]}")
done
files=$((entries - (${#dirs[@]} - 1)))
images=0
for ((i = 0; i < files; i++)); do
    ext=txt
    if ((i % 20 == 0)); then
        ext=img
        images=$((images + 1))
    fi
    : >"${dirs[i % ${#dirs[@]}]}/file$i.$ext"
done
listed=$(find "$tree" -maxdepth 6 -type f | wc -l)
echo "tree: $entries entries ($((${#dirs[@]} - 1)) directories, $files files, $images images); find lists $listed files"

walk_line=$("$build/bench/spindra_bench_walk" "$tree" 21)
echo "$walk_line"
case "$walk_line" in
*"($images images found)"*) ;;
*) echo "the walk did not find all $images images" >&2; exit 1 ;;
esac
walk_ms=$(awk '{print $2}' <<<"$walk_line")

hyperfine -N --warmup 3 --runs 21 --export-csv "$work/find.csv" \
    "find $tree -maxdepth 6 -type f" >/dev/null
find_ms=$(awk -F, 'NR == 2 {printf "%.3f", $4 * 1000}' "$work/find.csv")
echo "find: $find_ms ms median of 21 runs"
awk -v w="$walk_ms" -v f="$find_ms" 'BEGIN {printf "walk/find: %.2f\n", w / f}'
