#!/usr/bin/python3
"""Writes the hostile HDF5 model files committed in tests/data/hdf5: small files written by h5py
and then corrupted by hand where h5py cannot write the fault. Run once; the outputs are committed.

Usage: make_hostile_fixtures.py OUTPUT_DIR
"""
import os
import struct
import sys

import h5py
import numpy as np


def unallocated_coordinates(path):
    """100M nodes of which no byte is stored: the extent alone would make a reader allocate 1.2 GB."""
    with h5py.File(path, "w") as f:
        mesh = f.create_group("mesh")
        mesh.create_dataset("coordinates", shape=(100_000_000, 3), dtype="<f4")
        mesh.create_dataset("connectivity", data=np.array([[0, 1, 2]], dtype="<i4"))


def compact_extent_beyond_data(path):
    """A compact dataset (data inside its object header) whose extent is then raised from 4 nodes
    to 4096: the library would copy 48 KiB out of a 48-byte buffer."""
    with h5py.File(path, "w") as f:
        mesh = f.create_group("mesh")
        space = h5py.h5s.create_simple((4, 3))
        plist = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
        plist.set_layout(h5py.h5d.COMPACT)
        dset = h5py.h5d.create(mesh.id, b"coordinates", h5py.h5t.IEEE_F32LE, space, plist)
        dset.write(h5py.h5s.ALL, h5py.h5s.ALL, np.eye(4, 3, dtype="<f4"))
        mesh.create_dataset("connectivity", data=np.array([[0, 1, 2, 3]], dtype="<i4"))
    data = bytearray(open(path, "rb").read())
    # The dataspace message holds the extent as two 8-byte values 4, 3 (and the same maximum).
    pattern = struct.pack("<QQ", 4, 3)
    at = data.find(pattern)
    assert at >= 0
    data[at:at + 16] = struct.pack("<QQ", 4096, 3)
    open(path, "wb").write(bytes(data))


def dense_group_without_index(path, index):
    """A group of more links than its header holds keeps them in a fractal heap found through a
    name index (and a creation-order index when it tracks the order); the link info message holds
    the three addresses, of which one is then made undefined. The library opens the index at the
    undefined address."""
    with h5py.File(path, "w", libver="latest") as f:
        mesh = f.create_group("mesh", track_order=True)
        mesh.create_dataset("coordinates", data=np.zeros((3, 3), dtype="<f4"))
        for i in range(20):
            mesh.create_group("extra%02d" % i)
    data = bytearray(open(path, "rb").read())
    heap = data.find(b"FRHP")
    name_index = data.find(b"BTHD")
    at = data.find(struct.pack("<QQ", heap, name_index))
    assert heap >= 0 and name_index >= 0 and at >= 0
    at += 8 if index == "name" else 16
    data[at:at + 8] = b"\xff" * 8
    open(path, "wb").write(bytes(data))


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    unallocated_coordinates(os.path.join(folder, "unallocated_coordinates.h5"))
    compact_extent_beyond_data(os.path.join(folder, "compact_extent_beyond_data.h5"))
    dense_group_without_index(os.path.join(folder, "dense_links_without_name_index.h5"), "name")
    dense_group_without_index(os.path.join(folder, "dense_links_without_order_index.h5"), "order")


if __name__ == "__main__":
    main()
