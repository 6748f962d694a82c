#!/usr/bin/env bash
# Usage: scripts/syslinux-mirror.sh MIRROR_FOLDER [VERSION]   (default version 6.03)
# Lays out a local Syslinux mirror folder for SPINDRA_SYSLINUX_MIRROR:
# MIRROR_FOLDER/pub/linux/utils/boot/syslinux/syslinux-VERSION.tar.gz.
# The official release is fetched when the kernel archive can be reached;
# otherwise a stand-in release is assembled from this system's Syslinux
# files (Debian's isolinux and syslinux-common), and the script says so.
set -euo pipefail
mirror=$1
version=${2:-6.03}
release_dir="$mirror/pub/linux/utils/boot/syslinux"
archive="$release_dir/syslinux-$version.tar.gz"
mkdir -p "$release_dir"
official="https://www.kernel.org/pub/linux/utils/boot/syslinux/syslinux-$version.tar.gz"
if command -v curl >/dev/null &&
    curl -fsSL --connect-timeout 10 -o "$archive" "$official" 2>/dev/null; then
    echo "Fetched the official Syslinux $version release into $mirror."
    exit 0
fi
rm -f "$archive"
echo "The official Syslinux mirror cannot be reached: assembling a stand-in release archive"
echo "from this system's Syslinux files (/usr/lib/ISOLINUX, /usr/lib/syslinux) in $mirror."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
release="$scratch/syslinux-$version"
mkdir -p "$release/bios/core" "$release/bios/memdisk" "$release/bios/com32/modules"
cp /usr/lib/ISOLINUX/isolinux.bin "$release/bios/core/"
cp /usr/lib/syslinux/memdisk "$release/bios/memdisk/"
for module in ldlinux libcom32 libutil libmenu menu vesamenu libgpl chain reboot poweroff; do
    cp "/usr/lib/syslinux/modules/bios/$module.c32" "$release/bios/com32/modules/"
done
tar -C "$scratch" -czf "$archive" "syslinux-$version"
