#!/usr/bin/env bash
# Sets up and runs Spindra's main job on an example project: installs the
# dependencies, builds the program, creates the example's floppy images and
# inspects the project.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build="${SPINDRA_DEMO_BUILD_DIR:-$root/build-demo}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSPINDRA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" >/dev/null
spindra="$build/src/spindra"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/examples/vintage-boot-disks.spnd" "$work/"
mkdir -p "$work/floppies"
# Blank 1.44 MB floppies stand in for real boot disks.
truncate -s 1474560 "$work/floppies/msdos622.img" "$work/floppies/freedos.img"
truncate -s 737280 "$work/floppies/memtest.ima"
(cd "$work/floppies" && zip -q -9 freedos.imz freedos.img && rm freedos.img)

cd "$work"
echo "\$ spindra inspect vintage-boot-disks.spnd"
"$spindra" inspect vintage-boot-disks.spnd
echo
echo "\$ spindra inspect --json vintage-boot-disks.spnd"
"$spindra" inspect --json vintage-boot-disks.spnd
echo
echo "\$ spindra validate vintage-boot-disks.spnd"
"$spindra" validate vintage-boot-disks.spnd
