#!/usr/bin/env bash
# Usage: bench/validate.sh
# Two figures for container verification, which `spindra validate` runs on
# every .imz entry:
#   1. Peak memory: validating a project with one 60 MiB LZMA member and one
#      60 MiB Deflate member, against validating an empty project. The
#      difference stays small when members are streamed, not buffered.
#   2. Speed: validating 50 containers of 1.44 MB Deflate images, against
#      one `unzip -tq` run testing the same 50 files (unzip expands the
#      quoted wildcard itself, so both sides start one process).
# python3's zipfile writes the containers, as a real archiver would.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"

bench_build spindra
spindra="$build/src/spindra"

python3 - "$work" "$root/bench" <<'PY'
import os, sys, zipfile
work = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from floppies import image, project

big = image(60 * 1048576)
for name, method in (("lzma.imz", zipfile.ZIP_LZMA), ("deflate.imz", zipfile.ZIP_DEFLATED)):
    with zipfile.ZipFile(os.path.join(work, name), "w", method) as z:
        z.writestr("disk.ima", big)
project(os.path.join(work, "large.spnd"),
        [os.path.join(work, n) for n in ("lzma.imz", "deflate.imz")])
project(os.path.join(work, "empty.spnd"), [])

os.mkdir(os.path.join(work, "many"))
paths = []
for i in range(50):
    path = os.path.join(work, "many", "disk%02d.imz" % i)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("disk.ima", image())
    paths.append(path)
project(os.path.join(work, "many.spnd"), paths)
PY

# Both projects have problems (no images; images over 50 MiB): status 2 is expected.
peak_kib() {
    { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null || true; } | tail -n 1
}
empty=$(peak_kib "$spindra" validate "$work/empty.spnd")
large=$(peak_kib "$spindra" validate "$work/large.spnd")
echo "Peak memory: empty project ${empty} KiB, two 60 MiB members ${large} KiB," \
     "difference $(( (large - empty) / 1024 )) MiB (goal: under 32 MiB)"

hyperfine --warmup 2 --runs 10 --export-json "$work/speed.json" \
    -n spindra "$spindra validate $work/many.spnd" \
    -n unzip "unzip -tq '$work/many/*.imz'" >/dev/null
python3 - "$work/speed.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
print("Verify 50 x 1.44 MB Deflate: spindra %.1f ms, unzip -tq %.1f ms, ratio %.2f (goal: 1.2 or better)"
      % (r["spindra"] * 1e3, r["unzip"] * 1e3, r["spindra"] / r["unzip"]))
PY
