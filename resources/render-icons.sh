#!/usr/bin/env bash
# Renders icon.svg to the 512x512 icon.png that the program carries and to
# the hicolor theme sizes that installation puts in place. The outputs are
# committed; run this after changing the drawing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v rsvg-convert >/dev/null; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
        librsvg2-bin >/dev/null
fi
rsvg-convert -w 512 -h 512 "$here/icon.svg" -o "$here/icon.png"
for size in 16 24 32 48 64 128 256 512; do
    mkdir -p "$here/hicolor/${size}x${size}/apps"
    rsvg-convert -w "$size" -h "$size" "$here/icon.svg" -o "$here/hicolor/${size}x${size}/apps/spindra.png"
done
echo "rendered icon.png and hicolor sizes in $here"
