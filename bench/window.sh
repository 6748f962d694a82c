#!/usr/bin/env bash
# Usage: bench/window.sh [RUNS]   (default: 7)
# Times the window on the offscreen platform (Release build), median of RUNS
# warm runs each:
# - a project of 1,000 entries (800 raw images, 200 .imz) opened and shown;
# - every row re-rendered, and Set as Default, with those 1,000 rows;
# - a folder tree of 10,000 entries holding 1,024 images dropped on the list,
#   against bench/walk.sh's walk of the same tree;
# - Save ISO of 200 raw images and 50 .imz twice, through the real xorriso
#   (Syslinux from this system's files, no download): how long the window's
#   thread validates before the worker starts, the second time against the
#   first (goal: at least 20 times faster), and how late a 10 ms timer fires
#   while the worker builds (goal: under 50 ms at the worst moment).
# Raw images are sparse files, so the tree costs little disc space.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
runs="${1:-7}"

bench_build spindra_bench_window spindra_bench_walk

python3 - "$work" <<'PY'
import json, os, sys, zipfile
work = sys.argv[1]

# A project of `raws` raw images and `packed` containers in `folder`, each
# numbered with `digits` digits, listed in the project file `out`.
def project(folder, raws, packed, digits, title, out):
    os.makedirs(folder)
    entries = []
    for i in range(raws):
        path = os.path.join(folder, f"raw{i:0{digits[0]}}.img")
        with open(path, "wb") as f:
            f.truncate(1474560)
        entries.append(path)
    payload = bytes(1474560)
    for i in range(packed):
        path = os.path.join(folder, f"packed{i:0{digits[1]}}.imz")
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr(f"packed{i:0{digits[1]}}.img", payload)
        entries.append(path)
    json.dump({"title": title, "images": [{"path": p} for p in entries]},
              open(os.path.join(work, out), "w"))

project(os.path.join(work, "images"), 800, 200, (4, 3), "bench", "thousand.spnd")
# The build: 200 raw images and 50 containers.
project(os.path.join(work, "build-images"), 200, 50, (3, 2), "bench build", "build.spnd")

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

mkdir -p "$work/iso" "$work/cache/Spindra/syslinux/6.03"
cp /usr/lib/ISOLINUX/isolinux.bin /usr/lib/syslinux/memdisk "$work/cache/Spindra/syslinux/6.03/"
for module in ldlinux libcom32 libutil libmenu menu vesamenu libgpl chain reboot poweroff; do
    cp "/usr/lib/syslinux/modules/bios/$module.c32" "$work/cache/Spindra/syslinux/6.03/"
done
# Files changed in the last two seconds are verified again on every build.
sleep 2.1
images=$(find "$work/tree" -name '*.img' | wc -l)
echo "project: 1000 entries (800 raw, 200 .imz); tree: 10000 entries, $images images"

export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
QT_QPA_PLATFORM=offscreen "$build/bench/spindra_bench_window" \
    "$work/thousand.spnd" "$work/tree" "$runs" "$work/build.spnd" "$work/iso" 2>/dev/null |
    tee "$work/window.txt" | grep -v '^validation[0-9]:\|^lateness[0-9]:'
walk_line=$("$build/bench/spindra_bench_walk" "$work/tree" 21)
echo "$walk_line"
drop_ms=$(awk '/^drop:/ {print $2}' "$work/window.txt")
walk_ms=$(awk '{print $2}' <<<"$walk_line")
awk -v d="$drop_ms" -v w="$walk_ms" 'BEGIN {printf "drop/walk: %.2f (goal: under 2)\n", d / w}'
awk '/^validation1:/ {a = $2} /^validation2:/ {b = $2}
     /^lateness[12]:/ {if ($2 > worst) worst = $2}
     END {printf "first/second Save ISO validation: %.1f (goal: at least 20)\n", a / b
          printf "worst timer lateness while building: %.1f ms (goal: under 50)\n", worst}' \
    "$work/window.txt"
