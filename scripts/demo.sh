#!/usr/bin/env bash
# Sets up and runs Spindra's main job on an example project: installs the
# dependencies, builds the program, creates the example's floppy images
# (each boot sector prints one line to the serial port), inspects and
# validates the project, builds the bootable ISO and boots it in QEMU,
# printing what the booted floppy wrote.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build="${SPINDRA_DEMO_BUILD_DIR:-$root/build-demo}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSPINDRA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" >/dev/null
spindra="$build/src/spindra"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The example's 30-second menu, shortened so the boot below picks the default entry soon.
sed 's/"timeout_secs": 30/"timeout_secs": 3/' "$root/examples/vintage-boot-disks.spnd" \
    >"$work/vintage-boot-disks.spnd"
mkdir -p "$work/floppies"

# A 1.44 MB floppy whose boot sector (after a FAT12 parameter block) writes
# one line to COM1 and halts: proof of which entry the CD booted.
make_floppy() {
    local file=$1 line=$2
    {
        printf '\xEB\x3C\x90SPINDRA '
        printf '\x00\x02\x01\x01\x00\x02\xE0\x00\x40\x0B\xF0\x09\x00\x12\x00\x02\x00'
        printf '\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x29\x44\x45\x4D\x4FNO NAME    FAT12   '
        # cli; xor ax,ax; mov ds,ax; cld; mov si,0x7C56; mov dx,0x3F8;
        # next: lodsb; test al,al; jz done; out dx,al; jmp next; done: cli; hlt; jmp done
        printf '\xFA\x31\xC0\x8E\xD8\xFC\xBE\x56\x7C\xBA\xF8\x03'
        printf '\xAC\x84\xC0\x74\x03\xEE\xEB\xF8\xFA\xF4\xEB\xFC'
        printf '%s\r\n\0' "$line"
    } >"$file"
    truncate -s 510 "$file"
    printf '\x55\xAA' >>"$file"
    truncate -s 1474560 "$file"
}
make_floppy "$work/floppies/msdos622.img" "Booted: MS-DOS 6.22 stand-in floppy"
make_floppy "$work/floppies/freedos.img" "Booted: FreeDOS stand-in floppy"
make_floppy "$work/floppies/memtest.ima" "Booted: memtest stand-in floppy"
(cd "$work/floppies" && zip -q -9 freedos.imz freedos.img && rm freedos.img)

# A local Syslinux mirror folder: the official release when it can be
# fetched, otherwise a stand-in built from this system's Syslinux files.
mirror="$work/mirror"
"$root/scripts/syslinux-mirror.sh" "$mirror"
echo

cd "$work"
echo "\$ spindra inspect vintage-boot-disks.spnd"
"$spindra" inspect vintage-boot-disks.spnd
echo
echo "\$ spindra inspect --json vintage-boot-disks.spnd"
"$spindra" inspect --json vintage-boot-disks.spnd
echo
echo "\$ spindra validate vintage-boot-disks.spnd"
"$spindra" validate vintage-boot-disks.spnd
echo
# A private cache keeps the stand-in release out of the user's real cache.
echo "\$ SPINDRA_SYSLINUX_MIRROR=$mirror spindra build vintage-boot-disks.spnd vintage.iso"
SPINDRA_SYSLINUX_MIRROR="$mirror" XDG_CACHE_HOME="$work/cache" \
    "$spindra" build vintage-boot-disks.spnd vintage.iso
echo

echo "Booting vintage.iso in QEMU (the default entry starts after 3 seconds)..."
qemu-system-i386 -cdrom vintage.iso -boot d -display none -serial file:serial.txt -no-reboot \
    -m 64 &
qemu=$!
for _ in $(seq 1 240); do
    grep -q "Booted:" serial.txt 2>/dev/null && break
    sleep 0.5
done
kill "$qemu" 2>/dev/null || true
wait "$qemu" 2>/dev/null || true
if ! grep -q "Booted:" serial.txt 2>/dev/null; then
    echo "The floppy wrote nothing to the serial port within two minutes." >&2
    exit 1
fi
echo "The booted floppy wrote to the serial port:"
tr -d '\r' <serial.txt | grep "Booted:"
