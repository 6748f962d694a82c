#!/usr/bin/env bash
# Usage: bench/build.sh
# Times `spindra build` of a project of 200 raw 1.44 MB images and 50 .imz
# containers against its baseline in the same run: the same staging tree
# made by hand (`cp -p` for the Syslinux files and raw images, `unzip -p` for
# the containers, the same isolinux.cfg) mastered by the same xorriso
# command. The Syslinux cache is filled beforehand, as after a first build,
# so neither side downloads. Prints both times and spindra/baseline.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"

bench_build spindra
spindra="$build/src/spindra"

# python3's zipfile writes the containers, as a real archiver would.
python3 - "$work" "$root/bench" <<'PY'
import os, sys, zipfile
work = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from floppies import image, project
os.mkdir(os.path.join(work, "raw"))
os.mkdir(os.path.join(work, "imz"))
paths = []
for i in range(200):
    path = os.path.join(work, "raw", "disk%03d.img" % i)
    with open(path, "wb") as f:
        f.write(image())
    paths.append(path)
for i in range(50):
    path = os.path.join(work, "imz", "tool%02d.imz" % i)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("tool%02d.ima" % i, image())
    paths.append(path)
project(os.path.join(work, "bench.spnd"), paths, title="BENCH")
PY

export XDG_CACHE_HOME="$work/cache"
export SPINDRA_SYSLINUX_MIRROR="$work/mirror"
"$root/scripts/syslinux-mirror.sh" "$SPINDRA_SYSLINUX_MIRROR" >/dev/null
# One kept build fills the cache and leaves the menu the baseline reuses.
kept=$("$spindra" build --keep-staging "$work/bench.spnd" "$work/first.iso" |
    sed -n 's/^Staging directory kept: //p')
cp "$kept/iso/isolinux/isolinux.cfg" "$work/isolinux.cfg"
rm -rf "$kept" "$work/first.iso"
xorriso=$(command -v xorriso)

cat >"$work/baseline.sh" <<SH
#!/usr/bin/env bash
set -euo pipefail
stage=\$(mktemp -d "\${TMPDIR:-/tmp}/baseline_XXXXXX")
mkdir -p "\$stage/iso/isolinux" "\$stage/iso/images"
cp -p "$XDG_CACHE_HOME/Spindra/syslinux/6.03/"* "\$stage/iso/isolinux/"
rm -f "\$stage/iso/isolinux/syslinux-6.03.tar.gz"
cp -p "$work/isolinux.cfg" "\$stage/iso/isolinux/"
cp -p "$work"/raw/*.img "\$stage/iso/images/"
for z in "$work"/imz/*.imz; do
    unzip -p "\$z" >"\$stage/iso/images/\$(basename "\$z" .imz).ima"
done
cd "\$stage"
"$xorriso" -no_rc -as mkisofs -o "$work/baseline.iso" -V BENCH -J -R -b isolinux/isolinux.bin \\
    -c isolinux/boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table iso >/dev/null 2>&1
rm -rf "\$stage"
SH
chmod +x "$work/baseline.sh"

hyperfine --warmup 1 --runs 5 --export-json "$work/times.json" \
    -n spindra "$spindra build $work/bench.spnd $work/spindra.iso" \
    -n baseline "$work/baseline.sh"
python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
s, b = r["spindra"]["median"], r["baseline"]["median"]
print("spindra build %.2f s, baseline %.2f s (medians): spindra/baseline = %.2f" % (s, b, s / b))
PY
