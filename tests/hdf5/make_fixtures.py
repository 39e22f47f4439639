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


def chunked(path):
    """Chunked datasets of every shape the reader places chunks for itself (edge chunks, several
    dimensions, with and without shuffle), and those it leaves to the library (a checksum, another
    byte order, a conversion, chunks never written). Each holds arange in its shape."""
    def values(shape, dtype="<f4"):
        return np.arange(int(np.prod(shape))).reshape(shape).astype(dtype)

    with h5py.File(path, "w") as f:
        f.create_dataset("edges", data=values((7, 5)), chunks=(3, 2), shuffle=True, compression="gzip")
        f.create_dataset("rows", data=values((40, 3)), chunks=(4, 3), compression="gzip")
        f.create_dataset("whole", data=values((10, 3)), chunks=(10, 3), shuffle=True, compression="gzip")
        f.create_dataset("cube", data=values((5, 6, 7)), chunks=(2, 3, 4), shuffle=True, compression="gzip")
        f.create_dataset("unfiltered", data=values((12,)), chunks=(5,))
        f.create_dataset("big_endian", data=values((30,), ">i4"), chunks=(7,), shuffle=True, compression="gzip")
        f.create_dataset("checksum", data=values((30,)), chunks=(7,), shuffle=True, fletcher32=True,
                         compression="gzip")
        f.create_dataset("bytes", data=values((20,), "u1"), chunks=(6,), shuffle=True, compression="gzip")
        sparse = f.create_dataset("sparse", shape=(30,), dtype="<f4", chunks=(5,), compression="gzip",
                                  fillvalue=-1)
        sparse[0:10] = values((10,))


def many_chunks(path):
    """50,000 chunks of four nodes each, as plain h5py writes a mesh when asked for small chunks."""
    nodes = 200_000
    with h5py.File(path, "w") as f:
        mesh = f.create_group("mesh")
        coordinates = (np.arange(nodes * 3) % 1000).astype("<f4").reshape(nodes, 3)
        mesh.create_dataset("coordinates", data=coordinates, chunks=(4, 3), compression="gzip")


def inflates_past_budget(path):
    """100 million nodes, 1.2 GB of zeros, deflated into about a megabyte: each of the hundred
    chunks is the same compressed block, written directly."""
    import zlib
    rows = 1_000_000
    block = zlib.compress(bytes(rows * 3 * 4), 9)
    with h5py.File(path, "w") as f:
        mesh = f.create_group("mesh")
        d = mesh.create_dataset("coordinates", shape=(100 * rows, 3), dtype="<f4", chunks=(rows, 3),
                                compression="gzip")
        for i in range(100):
            d.id.write_direct_chunk((i * rows, 0), block)
        mesh.create_dataset("connectivity", data=np.array([[0, 1, 2]], dtype="<i4"))


# ---------------------------------------------------------------------------------------------
# Model files as other tools write them: no creation order, older names and encodings.


def legacy_model(path):
    """Older names and encodings that still load, in a file without creation order."""
    with h5py.File(path, "w") as f:
        mesh = f.create_group("mesh")
        mesh.create_dataset("coordinates", data=np.arange(9, dtype="<f4").reshape(3, 3))
        # No connectivity: read as a polyline.
        for name, weight in (("skinning", 0.25), ("embedding", 0.75)):
            g = mesh.create_group(name)
            g.create_dataset("weights", data=np.full((3, 1), weight, dtype="<f4"))
            g.create_dataset("indices", data=np.zeros((3, 1), dtype="<i4"))
        blending = mesh.create_group("blending")
        for name, value in (("zeta", 1), ("alpha", 2)):
            g = blending.create_group(name)
            g.create_dataset("weights", data=np.full((3, 2), value, dtype="<f4"))
            g.create_dataset("indices", data=np.full((3, 2), value, dtype="<i4"))
        visual = f.create_group("visual_mesh")
        visual.create_dataset("coordinates", data=np.zeros((1, 3), dtype="<f4"))
        visual.create_dataset("connectivity", data=np.zeros((1, 3), dtype="<i4"))
        g = visual.create_group("skinning")
        g.create_dataset("weights", data=np.ones((1, 1), dtype="<f4"))
        g.create_dataset("indices", data=np.zeros((1, 1), dtype="<i4"))
        sdf = f.create_group("sdf")
        grid = sdf.create_dataset("grid", data=np.arange(8, dtype="<f4").reshape(2, 2, 2))
        for name in ("grid_min", "collider_min"):
            grid.attrs.create(name, np.zeros(3, dtype="<f4"))
        for name in ("grid_max", "collider_max"):
            grid.attrs.create(name, np.ones(3, dtype="<f4"))
        grid.attrs.create("scale", np.float32(2.5))
        material = f.create_group("material")
        material.attrs.create("material_type", np.int32(3))
        material.create_dataset("mu", data=np.array([1, 2], dtype="<f4"))
        material.create_dataset("shape_targets", data=np.arange(12, dtype="<f4").reshape(2, 6))
        f.create_group("rom")


def material(path, attrs=None, datasets=None):
    """A model file of a material group only: attrs maps names to values (str -> fixed-length
    string, bytes -> fixed-length of exactly those bytes, ("vlen", text) -> variable-length)."""
    with h5py.File(path, "w") as f:
        g = f.create_group("material")
        for name, value in (attrs or {}).items():
            if isinstance(value, tuple):
                g.attrs.create(name, value[1], dtype=h5py.string_dtype("utf-8"))
            elif isinstance(value, str):
                g.attrs[name] = fixed(value)
            elif isinstance(value, bytes):
                g.attrs[name] = np.array(value, dtype="S%d" % len(value))
            else:
                g.attrs.create(name, np.int32(value))
        for name, shape in (datasets or {}).items():
            g.create_dataset(name, data=np.ones(shape, dtype="<f4"))


def materials(folder):
    cases = {
        "padded": {"type": b"NeoHookean\0\0"},
        "former": {"type": "StableNeoHookean"},
        "case": {"type": "neohookean", "psd_strategy": "projection"},
        "unknown": {"type": "Rubber"},
        "unknown_psd": {"type": "Arap", "psd_strategy": "Sometimes"},
        "vlen_type": {"type": ("vlen", "NeoHookean")},
        "vlen_psd": {"type": "Arap", "psd_strategy": ("vlen", "Fast")},
        "int_psd": {"type": "Arap", "psd_strategy": 2},
        "none": {},
        "both_types": {"type": "Arap", "material_type": "Arap"},
    }
    for name, attrs in cases.items():
        material(os.path.join(folder, "material_%s.h5" % name), attrs)
    material(os.path.join(folder, "material_both_arap.h5"), {"type": "Arap"}, {"arap_stiffness": (2,), "mu": (2,)})
    material(os.path.join(folder, "material_both_tensor.h5"), {"type": "Arap"},
             {"shape_target_tensor": (1, 6), "shape_targets": (1, 6)})
    material(os.path.join(folder, "material_tensor_columns.h5"), {"type": "Arap"}, {"shape_target_tensor": (2, 5)})
    material(os.path.join(folder, "material_old_tensor_columns.h5"), {"type": "Arap"}, {"shape_targets": (2, 5)})


def broken_models(folder):
    with h5py.File(os.path.join(folder, "sdf_two_scales.h5"), "w") as f:
        grid = f.create_group("sdf").create_dataset("grid", data=np.zeros((2, 2, 2), dtype="<f4"))
        for name in ("grid_min", "grid_max", "collider_min", "collider_max"):
            grid.attrs.create(name, np.zeros(3, dtype="<f4"))
        grid.attrs.create("scale", np.ones(2, dtype="<f4"))
    with h5py.File(os.path.join(folder, "sdf_huge.h5"), "w") as f:
        # 2^31 x 2 x 2 floats: 32 GiB that must not be allocated. Nothing is stored.
        f.create_group("sdf").create_dataset("grid", shape=(2**31, 2, 2), dtype="<f4", chunks=(1, 2, 2))
    with h5py.File(os.path.join(folder, "mesh_without_coordinates.h5"), "w") as f:
        f.create_group("mesh").create_dataset("connectivity", data=np.zeros((1, 2), dtype="<i4"))
    with h5py.File(os.path.join(folder, "mesh_wide_elements.h5"), "w") as f:
        mesh = f.create_group("mesh")
        mesh.create_dataset("coordinates", data=np.zeros((1, 3), dtype="<f4"))
        # No element, but more nodes per element than an int32 counts.
        mesh.create_dataset("connectivity", shape=(0, 2**32), dtype="<i4", maxshape=(None, 2**32), chunks=(1, 1))
    # More links and attributes than an object header holds: both in dense storage, with their
    # indexes (name and creation order).
    with h5py.File(os.path.join(folder, "dense_storage.h5"), "w", libver="latest") as f:
        mesh = f.create_group("mesh", track_order=True)
        mesh.create_dataset("coordinates", data=np.zeros((3, 3), dtype="<f4"))
        for i in range(20):
            mesh.create_group("extra%02d" % i)
            mesh.attrs.create("attribute%02d" % i, np.zeros(16, dtype="<f4"))
    with h5py.File(os.path.join(folder, "experimental.h5"), "w") as f:
        for name in ("bsh", "rom", "other"):
            f.create_group(name)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    name_order(os.path.join(folder, "name_order.h5"))
    creation_order(os.path.join(folder, "creation_order.h5"))
    strings(os.path.join(folder, "strings.h5"))
    numbers(os.path.join(folder, "numbers.h5"))
    links(os.path.join(folder, "links.h5"), folder)
    hostile(os.path.join(folder, "hostile.h5"))
    chunked(os.path.join(folder, "chunked.h5"))
    many_chunks(os.path.join(folder, "many_chunks.h5"))
    inflates_past_budget(os.path.join(folder, "inflates_past_budget.h5"))
    legacy_model(os.path.join(folder, "legacy_model.h5"))
    materials(folder)
    broken_models(folder)


if __name__ == "__main__":
    main()
