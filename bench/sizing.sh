#!/usr/bin/env bash
# Usage: bench/sizing.sh [COUNT...]   (default: 1000 500)
# For each COUNT, sizes that many .imz containers (each holding a 1.44 MB
# floppy image) twice in one process and prints the cold time (every archive
# opened), the warm time (answered by the container size cache) and their
# ratio. The cache holds 512 entries: a pass over more containers than that
# evicts each entry before it is asked for again, so its warm pass reopens
# every archive; the smaller count shows the cache at work.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1000 500)

bench_build spindra_bench_sizing

head -c 1474560 /dev/zero >"$work/dos.img"
(cd "$work" && zip -q -9 seed.imz dos.img)

for count in "${counts[@]}"; do
    rm -rf "$work/containers"
    mkdir "$work/containers"
    for i in $(seq -w 1 "$count"); do
        cp "$work/seed.imz" "$work/containers/disk$i.imz"
    done
    "$build/bench/spindra_bench_sizing" "$work/containers"
done
