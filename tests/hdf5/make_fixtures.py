#!/usr/bin/python3
"""Writes the HDF5 fixtures of the group reader tests with h5py, a writer independent of ours.

Usage: make_fixtures.py OUTPUT_DIR
"""
import os
import sys

import h5py
import numpy as np


def fixed(text, size=None):
    """A fixed-length, zero-padded ASCII string type of the text's length (or the given size)."""
    raw = text.encode("ascii")
    return np.array(raw, dtype="S%d" % (size or max(len(raw), 1)))


def name_order(path):
    # h5py's default: no link creation order, so readers list names in name order.
    with h5py.File(path, "w") as f:
        for name in ("b", "c", "a"):
            f.create_group(name)
        for name in ("z", "x", "y"):
            f.create_dataset(name, data=np.zeros(1, dtype="f4"))


def creation_order(path):
    with h5py.File(path, "w", track_order=True) as f:
        for name in ("b", "c", "a"):
            f.create_group(name, track_order=True)
        # track_order also tracks the creation order of attributes.
        f.attrs["zeta"] = np.int32(1)
        f.attrs["alpha"] = np.int32(2)


def strings(path):
    with h5py.File(path, "w") as f:
        f.create_dataset("vlen", data=np.array(["one", "three"], dtype=h5py.string_dtype("ascii")))
        f.create_dataset("fixed", data=np.array([b"ab", b"xyz\0q"], dtype="S5"))
        f.attrs["vlen_attr"] = "variable"
        f.attrs["fixed_attr"] = fixed("NeoHookean")
        f.attrs["fixed_pair"] = np.array([b"ab", b"cd"], dtype="S2")
        f.attrs.create("int_attr", np.int32(7))


def numbers(path):
    with h5py.File(path, "w") as f:
        f.create_dataset("u8", data=np.array([0, 128, 255], dtype="u1"))
        f.create_dataset("f64", data=np.array([[1.5, -2.0], [3.25, 4.0]], dtype="<f8"))
        f.create_dataset("i32_be", data=np.array([1, -2, 300000], dtype=">i4"))
        f.create_dataset("scalar", data=np.float32(2.5))
        f.attrs.create("scalar", np.float32(2.5))
        f.attrs.create("one", np.array([4], dtype="<i4"))
        f.attrs.create("three", np.array([1, 2, 3], dtype="<f4"))
        f.attrs.create("u64", np.array([2**63 + 1], dtype="<u8"))
        f.attrs.create("empty", np.zeros(0, dtype="<f4"))


def links(path, folder):
    target = os.path.join(folder, "links_target.h5")
    with h5py.File(target, "w") as t:
        t.create_group("outside").create_dataset("d", data=np.arange(4, dtype="f4"))
    raw = os.path.join(folder, "links_raw.bin")
    np.arange(4, dtype="<f4").tofile(raw)
    with h5py.File(path, "w") as f:
        g = f.create_group("hard")
        g.create_dataset("d", data=np.arange(4, dtype="f4"))
        f["soft"] = h5py.SoftLink("/hard")
        f["soft_data"] = h5py.SoftLink("/hard/d")
        f["external"] = h5py.ExternalLink("links_target.h5", "/outside")
        f["external_data"] = h5py.ExternalLink("links_target.h5", "/outside/d")
        f.create_dataset("external_storage", shape=(4,), dtype="<f4", external=[("links_raw.bin", 0, 16)])
        layout = h5py.VirtualLayout(shape=(4,), dtype="f4")
        layout[:] = h5py.VirtualSource("links_target.h5", "/outside/d", shape=(4,))
        f.create_virtual_dataset("virtual", layout)


def hostile(path):
    with h5py.File(path, "w") as f:
        # 2^93 elements: the product of the extent does not fit in 64 bits. Nothing is stored.
        f.create_dataset("huge", shape=(2**31, 2**31, 2**31), dtype="f4", chunks=(1, 1, 1))


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    name_order(os.path.join(folder, "name_order.h5"))
    creation_order(os.path.join(folder, "creation_order.h5"))
    strings(os.path.join(folder, "strings.h5"))
    numbers(os.path.join(folder, "numbers.h5"))
    links(os.path.join(folder, "links.h5"), folder)
    hostile(os.path.join(folder, "hostile.h5"))


if __name__ == "__main__":
    main()
