#!/usr/bin/env python3
"""Writes small real inputs for the fuzz targets: project files, .imz
containers of every method the reader takes, and Syslinux-shaped release
archives. Usage: make_seeds.py OUTPUT_FOLDER (one subfolder per target)."""

import gzip
import io
import json
import os
import sys
import tarfile
import zipfile

REQUIRED = ["isolinux.bin", "memdisk", "ldlinux.c32", "libcom32.c32", "libutil.c32",
            "libmenu.c32", "menu.c32", "vesamenu.c32", "libgpl.c32", "chain.c32",
            "reboot.c32", "poweroff.c32"]


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def project_seeds(folder):
    image = {"path": "/floppies/dos.img", "label": "DOS 6.22", "description": "Disk 1\r\nof 3",
             "hotkey": "D", "default": True, "editable": False}
    full = {"title": "Caf\u00e9 \U0001F4BE", "images": [image, {"path": "b.imz"}],
            "timeout_secs": 12, "menu_style": "vesa", "bootloader": "isolinux",
            "syslinux_version": "6.03", "background_image": "bg.png", "notes": "x"}
    write(folder, "full.spnd", json.dumps(full, indent=2, ensure_ascii=True).encode())
    write(folder, "empty.spnd", b"{}")
    # Values of other types than the fields have, which the loader takes over.
    odd = {"title": 5, "timeout_secs": 1.5e3, "notes": [1, {"a": None}],
           "images": [{"path": "a", "default": 1, "label": False}], "extra": "dropped"}
    write(folder, "odd.spnd", json.dumps(odd).encode())


def floppy(size):
    return bytes((i * 7 + i // 512) & 0xFF for i in range(size))


def container_seeds(folder):
    content = floppy(3072)
    methods = {"stored": zipfile.ZIP_STORED, "deflate": zipfile.ZIP_DEFLATED,
               "bzip2": zipfile.ZIP_BZIP2, "lzma": zipfile.ZIP_LZMA}
    for name, method in methods.items():
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", compression=method) as archive:
            archive.writestr("readme.txt", "hello\n")
            archive.writestr("DISK.IMA", content)
        write(folder, name + ".imz", buffer.getvalue())
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        archive.comment = b"WinImage compressed floppy"
        archive.writestr("small.img", content[:1024])
        archive.writestr("big.vfd", content)
    write(folder, "two_members.imz", buffer.getvalue())


def release_seed(with_links):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as tar:
        def add(path, data):
            info = tarfile.TarInfo(path)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
        root = "syslinux-6.03/"
        for name in REQUIRED[2:]:
            add(root + "efi64/com32/" + name, b"efi decoy " + name.encode())
        add(root + "bios/core/isolinux.bin", b"isolinux" * 8)
        add(root + "bios/memdisk/memdisk", b"memdisk" * 8)
        for name in REQUIRED[2:]:
            add(root + "bios/com32/" + name, name.encode() * 4)
        if with_links:
            link = tarfile.TarInfo(root + "bios/com32/menu/menu.c32")
            link.type = tarfile.LNKTYPE
            link.linkname = root + "bios/com32/menu.c32"
            tar.addfile(link)
            sym = tarfile.TarInfo(root + "bios/com32/chain.c32.link")
            sym.type = tarfile.SYMTYPE
            sym.linkname = "chain.c32"
            tar.addfile(sym)
    return gzip.compress(buffer.getvalue(), mtime=0)


def release_seeds(folder):
    write(folder, "release.tar.gz", release_seed(False))
    write(folder, "release_with_links.tar.gz", release_seed(True))


def main():
    out = sys.argv[1]
    project_seeds(os.path.join(out, "fuzz_project_file"))
    container_seeds(os.path.join(out, "fuzz_container"))
    release_seeds(os.path.join(out, "fuzz_release_archive"))


if __name__ == "__main__":
    main()
