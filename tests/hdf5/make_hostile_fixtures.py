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


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    unallocated_coordinates(os.path.join(folder, "unallocated_coordinates.h5"))
    compact_extent_beyond_data(os.path.join(folder, "compact_extent_beyond_data.h5"))


if __name__ == "__main__":
    main()
