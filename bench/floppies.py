"""Test data shared by the benchmark scripts (python3 - "$work" "$root/bench")."""
import json
import os
import random

FLOPPY_BYTES = 1474560
_rng = random.Random(1)


def image(size=FLOPPY_BYTES):
    """Floppy-like content: half the sectors random, half zero, so
    decompression does real work and containers stay smaller than members."""
    out = bytearray()
    while len(out) < size:
        out += os.urandom(512) if _rng.random() < 0.5 else bytes(512)
    return bytes(out[:size])


def project(path, images, title="bench"):
    """A .spnd file listing `images` with every other field left to defaults."""
    with open(path, "w") as f:
        json.dump({"title": title, "images": [{"path": p} for p in images]}, f)
