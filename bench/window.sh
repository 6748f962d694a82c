#!/usr/bin/env bash
# Usage: bench/window.sh [RUNS]   (default: 7)
# Times the window on the offscreen platform (Release build), median of RUNS
# warm runs each:
# - a project of 1,000 entries (800 raw images, 200 .imz) opened and shown;
# - every row re-rendered, and Set as Default, with those 1,000 rows;
# - a folder tree of 10,000 entries holding 1,024 images dropped on the list,
#   against bench/walk.sh's walk of the same tree.
# Raw images are sparse files, so the tree costs little disc space.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
runs="${1:-7}"

bench_build spindra_bench_window spindra_bench_walk

python3 - "$work" <<'PY'
import json, os, sys, zipfile
work = sys.argv[1]
images = os.path.join(work, "images")
os.makedirs(images)
entries = []
for i in range(800):
    path = os.path.join(images, f"raw{i:04}.img")
    with open(path, "wb") as f:
        f.truncate(1474560)
    entries.append(path)
payload = bytes(1474560)
for i in range(200):
    path = os.path.join(images, f"packed{i:03}.imz")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(f"packed{i:03}.img", payload)
    entries.append(path)
json.dump({"title": "bench", "images": [{"path": p} for p in entries]},
          open(os.path.join(work, "thousand.spnd"), "w"))

# 10,000 entries: 363 directories three wide and five deep, 9,637 files
# spread over them, 1,024 of them images.
tree = os.path.join(work, "tree")
dirs = [tree]
frontier = [tree]
os.makedirs(tree)
for _ in range(5):
    nxt = []
    for d in frontier:
        for b in "abc":
            p = os.path.join(d, b)
            os.makedirs(p)
            nxt.append(p)
    dirs += nxt
    frontier = nxt
files = 10000 - (len(dirs) - 1)
for i in range(files):
    ext = "img" if i * 1024 // files != (i + 1) * 1024 // files else "txt"
    path = os.path.join(dirs[i % len(dirs)], f"file{i}.{ext}")
    with open(path, "wb") as f:
        if ext == "img":
            f.truncate(1474560)
PY
images=$(find "$work/tree" -name '*.img' | wc -l)
echo "project: 1000 entries (800 raw, 200 .imz); tree: 10000 entries, $images images"

export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
QT_QPA_PLATFORM=offscreen "$build/bench/spindra_bench_window" \
    "$work/thousand.spnd" "$work/tree" "$runs" 2>/dev/null | tee "$work/window.txt"
walk_line=$("$build/bench/spindra_bench_walk" "$work/tree" 21)
echo "$walk_line"
drop_ms=$(awk '/^drop:/ {print $2}' "$work/window.txt")
walk_ms=$(awk '{print $2}' <<<"$walk_line")
awk -v d="$drop_ms" -v w="$walk_ms" 'BEGIN {printf "drop/walk: %.2f (goal: under 2)\n", d / w}'
