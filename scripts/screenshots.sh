#!/usr/bin/env bash
# Usage: scripts/screenshots.sh [OUTPUT_FOLDER]   (default: docs/screenshots)
#        SPINDRA_EXE=build/src/spindra scripts/screenshots.sh   (use a built program)
# Starts the real window under Xvfb with generated projects and saves PNG
# pictures of it: the empty window, a project of 20 images (one missing, one
# default, graphical menu, the disc nearly full), the entry editor and the
# "Open failed" box; then a build in progress (percentage and busy bar), the
# "ISO built" box, the burn dialog with a file standing in for the drive and a
# finished burn. Not run in CI; it installs what it needs (Debian packages,
# root or sudo) and builds a Release program in build-screens/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="${1:-$root/docs/screenshots}"
"$root/scripts/install-deps.sh"
need=()
for tool in xvfb-run:xvfb xauth:xauth import:imagemagick convert:imagemagick xdotool:xdotool \
    xwininfo:x11-utils openbox:openbox zip:zip; do
    command -v "${tool%%:*}" >/dev/null || need+=("${tool#*:}")
done
[ -e /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf ] || need+=(fonts-dejavu-core)
if [ ${#need[@]} -gt 0 ]; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${need[*]}"
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
        "${need[@]}" >/dev/null
fi

# SPINDRA_EXE names an already built program instead.
spindra="${SPINDRA_EXE:-}"
if [ -z "$spindra" ]; then
    build="${SPINDRA_SCREENS_BUILD_DIR:-$root/build-screens}"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSPINDRA_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" --target spindra >/dev/null
    spindra="$build/src/spindra"
fi

work=$(mktemp -d /tmp/spindra-screens.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# The 20-image collection: raw images (sparse where large), a few .imz
# containers, one entry whose file is gone, and a background picture.
lib="$work/floppies"
mkdir -p "$lib"
floppy() { truncate -s "${2:-1474560}" "$lib/$1"; }
floppy msdos622-disk1.img
floppy msdos622-disk2.img
floppy msdos622-disk3.img
floppy win98se-boot.img
floppy freedos-1.3.img
floppy drdos-7.03.ima
floppy pcdos-2000.img
floppy os2-warp4-boot.vfd
floppy memtest86-4.20.img
floppy gparted-rescue.flp
floppy novell-client.img 737280
floppy netboot-3com.img
floppy smartdrv-tools.img 2949120
floppy hdd-installer-kit.img $((560 * 1048576))
floppy cdrom-drivers.img $((48 * 1048576))
for name in norton-utils spinrite-6 partition-magic; do
    truncate -s 1474560 "$work/$name.img"
    (cd "$work" && zip -q "$lib/$name.imz" "$name.img" && rm "$name.img")
done
convert -size 640x480 gradient:'#1d2b53'-'#7e2553' "$work/background.png"
truncate -s $((18 * 1048576)) "$work/background-padding"
cat "$work/background-padding" >>"$work/background.png"

python3 - "$work" "$lib" <<'PY'
import json, sys
work, lib = sys.argv[1], sys.argv[2]
entries = [
    ("msdos622-disk1.img", "MS-DOS 6.22 (disk 1)"), ("msdos622-disk2.img", "MS-DOS 6.22 (disk 2)"),
    ("msdos622-disk3.img", "MS-DOS 6.22 (disk 3)"), ("win98se-boot.img", "Windows 98 SE boot disk"),
    ("freedos-1.3.img", "FreeDOS 1.3"), ("drdos-7.03.ima", "DR-DOS 7.03"),
    ("pcdos-2000.img", "PC DOS 2000"), ("os2-warp4-boot.vfd", "OS/2 Warp 4 boot"),
    ("lost-and-gone.img", "Lost utility disk"),
    ("memtest86-4.20.img", "Memtest86 4.20"), ("gparted-rescue.flp", ""),
    ("norton-utils.imz", "Norton Utilities 8"), ("spinrite-6.imz", "SpinRite 6"),
    ("partition-magic.imz", "PartitionMagic 8"), ("novell-client.img", "Novell NetWare client"),
    ("netboot-3com.img", "3Com network boot"), ("smartdrv-tools.img", "2.88 MB tools disk"),
    ("cdrom-drivers.img", "CD-ROM drivers"), ("hdd-installer-kit.img", "Hard disk installer kit"),
    ("zip-drive-tools.img", "Iomega ZIP tools"),
]
images = []
for name, label in entries:
    images.append({"path": f"{lib}/{name}", "label": label, "default": name == "win98se-boot.img"})
# The one missing entry: its file was never made.
json.dump({"title": "Vintage Boot Collection", "images": images, "timeout_secs": 15,
           "menu_style": "vesa", "background_image": f"{work}/background.png"},
          open(f"{work}/collection.spnd", "w"), indent=2)
PY
truncate -s 1474560 "$lib/zip-drive-tools.img"

export QT_QPA_PLATFORM=xcb
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" HOME="$work/home"
mkdir -p "$HOME"

# Runs the program on a fresh X server with a small window manager (for the
# title bars), waits for a window titled like $1, runs the steps in $2 and
# saves window $3 with its frame (and what lies over it) to $4.
shoot() {
    local wait_title=$1 steps=$2 area=$3 png=$4
    shift 4
    xvfb-run -a -s "-screen 0 1100x800x24 -dpi 96" bash -c '
        set -euo pipefail
        openbox >/dev/null 2>&1 &
        wm=$!
        sleep 0.5
        "$@" &
        app=$!
        for _ in $(seq 100); do
            xdotool search --name "'"$wait_title"'" >/dev/null 2>&1 && break
            sleep 0.1
        done
        sleep 1.0
        '"$steps"'
        sleep 0.7
        win=$(xdotool search --onlyvisible --name "'"$area"'" | head -1)
        # The screen at the window frame'"'"'s place: with the title bar and
        # whatever lies on top of the window (a dialog over it).
        frame=$(xwininfo -tree -id "$win" | awk "/Parent window id:/ {print \$4}")
        root=$(xwininfo -root | awk "/Window id:/ {print \$4}")
        [ "$frame" != "$root" ] || frame=$win
        geometry=$(xwininfo -id "$frame")
        x=$(awk "/Absolute upper-left X/ {print \$4}" <<<"$geometry")
        y=$(awk "/Absolute upper-left Y/ {print \$4}" <<<"$geometry")
        w=$(awk "/^ *Width:/ {print \$2}" <<<"$geometry")
        h=$(awk "/^ *Height:/ {print \$2}" <<<"$geometry")
        import -window root -crop "${w}x${h}+${x}+${y}" +repage "'"$png"'"
        kill "$app" "$wm"
        wait "$app" 2>/dev/null || true
    ' shoot "$@"
    echo "saved $png"
}

shoot "Untitled" ":" "Untitled" "$out/empty-window.png" "$spindra"
shoot "collection.spnd" ":" "collection.spnd" "$out/main-window.png" \
    "$spindra" "$work/collection.spnd"
# Select the default entry's row and press Return for the editor.
shoot "collection.spnd" '
    win=$(xdotool search --name "collection.spnd" | head -1)
    xdotool windowfocus --sync "$win" || true
    eval "$(xdotool getwindowgeometry --shell "$win")"
    # the list starts below the project form, about 220 pixels down; its
    # second row, then two rows further: the default entry
    xdotool mousemove $((X + 200)) $((Y + 226)) click 1
    sleep 0.3
    xdotool key Down Down Return
' "collection.spnd" "$out/entry-editor.png" "$spindra" "$work/collection.spnd"
mkdir -p "$HOME/Projects"
shoot "Open failed" ":" "Open failed" "$out/open-failed.png" \
    "$spindra" "$HOME/Projects/retro-games.spnd"

# Building and burning. The Syslinux files come from this system (nothing is
# downloaded), and the temporary ISO's private folder stays in the scratch folder.
syslinux="$XDG_CACHE_HOME/Spindra/syslinux/6.03"
mkdir -p "$syslinux" "$work/tmp"
cp /usr/lib/ISOLINUX/isolinux.bin /usr/lib/syslinux/memdisk "$syslinux/"
for module in ldlinux libcom32 libutil libmenu menu vesamenu libgpl chain reboot poweroff; do
    cp "/usr/lib/syslinux/modules/bios/$module.c32" "$syslinux/"
done
export TMPDIR="$work/tmp"
# A small kit to build and burn, and an archive of large installer images
# whose staging takes long enough to be seen.
python3 - "$work" "$lib" <<'PY'
import json, os, sys, zipfile
work, lib = sys.argv[1], sys.argv[2]
kit = [("msdos622-disk1.img", "MS-DOS 6.22"), ("freedos-1.3.img", "FreeDOS 1.3"),
       ("memtest86-4.20.img", "Memtest86 4.20"), ("gparted-rescue.flp", "GParted rescue"),
       ("norton-utils.imz", "Norton Utilities 8")]
json.dump({"title": "Weekend Rescue Kit", "timeout_secs": 10,
           "images": [{"path": f"{lib}/{n}", "label": l, "default": i == 1}
                      for i, (n, l) in enumerate(kit)]},
          open(f"{work}/rescue-kit.spnd", "w"), indent=2)
archive = []
for i in range(1, 13):
    name = f"install-{i}.imz"
    with zipfile.ZipFile(f"{lib}/{name}", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(f"install-{i}.img", bytes(48 * 1048576))
    archive.append({"path": f"{lib}/{name}", "label": f"Installer disk {i}"})
json.dump({"title": "Installer Archive",
           "images": [{"path": f"{lib}/{n}", "label": l} for n, l in kit[:3]] + archive},
          open(f"{work}/installer-archive.spnd", "w"), indent=2)
PY
focus='win=$(xdotool search --name "Spindra —" | head -1); xdotool windowfocus --sync "$win" || true'
# Save ISO (Ctrl+B) into the proposed file; the picture is taken while the
# large containers are staged (from about 1 s to 2.5 s after the file is
# chosen, on the machine that took the pictures).
shoot "installer-archive.spnd" "$focus"'
    xdotool key ctrl+b
    sleep 1
    xdotool key Return
    sleep 1.5
' "installer-archive.spnd" "$out/build-progress.png" "$spindra" "$work/installer-archive.spnd"
# The same with a xorriso that takes its time: the busy bar while mastering.
mkdir -p "$XDG_CONFIG_HOME/oxmere"
printf '#!/bin/sh\nexec sleep 60\n' >"$work/slow-xorriso"
chmod +x "$work/slow-xorriso"
printf '[General]\nxorriso_path=%s\n' "$work/slow-xorriso" >"$XDG_CONFIG_HOME/oxmere/Spindra.conf"
shoot "rescue-kit.spnd" "$focus"'
    xdotool key ctrl+b
    sleep 1
    xdotool key Return
    sleep 2
' "rescue-kit.spnd" "$out/build-busy.png" "$spindra" "$work/rescue-kit.spnd"
rm "$XDG_CONFIG_HOME/oxmere/Spindra.conf"
shoot "rescue-kit.spnd" "$focus"'
    xdotool key ctrl+b
    sleep 1
    xdotool key Return
    sleep 3
' "rescue-kit.spnd" "$out/iso-built.png" "$spindra" "$work/rescue-kit.spnd"
# Burn to Disc (Ctrl+Shift+B) with a file standing in for the drive: the
# dialog, then a finished burn (without ejecting: Burn, Yes, and OK on the
# "Done" box).
export SPINDRA_FILE_DRIVE="$work/disc.bin"
shoot "rescue-kit.spnd" "$focus"'
    xdotool key ctrl+shift+b
    sleep 3
' "Burn ISO to Disc" "$out/burn-dialog.png" "$spindra" "$work/rescue-kit.spnd"
shoot "rescue-kit.spnd" "$focus"'
    xdotool key ctrl+shift+b
    sleep 3
    # From the drive list to "Eject when done" (a file cannot be ejected), then Burn.
    xdotool key Tab Tab Tab space
    sleep 0.3
    xdotool key Return
    sleep 1
    xdotool key Return
    sleep 6
    xdotool key Return
' "Burn ISO to Disc" "$out/burn-done.png" "$spindra" "$work/rescue-kit.spnd"
