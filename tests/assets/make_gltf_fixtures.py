#!/usr/bin/python3
"""Writes the glTF fixtures committed in tests/data/gltf that show how the GLB reader and the
renderer's glTF loading take files real tools write, and files that once crashed them or gave
wrong geometry. Each draws one triangle, (-1, -1, 0), (1, -1, 0), (0, 1, 0) with unsigned short
indices, through what its case needs; the compressed ones are the fuzz seeds grid_meshopt.glb
(gltfpack) and grid_draco.glb (draco_transcoder) with their JSON changed. Run once; the outputs
are committed, and the tests and fuzz replays read them.

Usage: make_gltf_fixtures.py OUTPUT_DIR SEED_DIR
"""
import base64
import json
import os
import struct
import sys

TRIANGLE = struct.pack("<9f", -1, -1, 0, 1, -1, 0, 0, 1, 0) + struct.pack("<4H", 0, 1, 2, 0)


def data_uri(data):
    return "data:application/octet-stream;base64," + base64.b64encode(data).decode()


def triangle(extra_views=(), extra_bytes=b""):
    """The triangle's document: buffer 0 holds the positions (36 bytes), the indices (6 bytes and
    2 of padding) and extra_bytes after them; views 0 and 1 are the positions and indices."""
    data = TRIANGLE + extra_bytes
    return {
        "asset": {"version": "2.0"},
        "scene": 0,
        "scenes": [{"nodes": [0]}],
        "nodes": [{"mesh": 0}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}],
        "buffers": [{"byteLength": len(data), "uri": data_uri(data)}],
        "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36},
                        {"buffer": 0, "byteOffset": 36, "byteLength": 6}] + list(extra_views),
        "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                       "min": [-1, -1, 0], "max": [1, 1, 0]},
                      {"bufferView": 1, "componentType": 5123, "count": 3, "type": "SCALAR"}],
    }


def textured(document, image):
    """The triangle with a material whose base colour texture shows the image."""
    document["meshes"][0]["primitives"][0]["material"] = 0
    document["materials"] = [{"pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}}]
    document["textures"] = [{"source": 0}]
    document["images"] = [image]
    return document


def image_view(view):
    """A texture whose image is held by the buffer view, given as view 2; the buffer holds 8
    bytes of it."""
    document = triangle([view], b"\x89PNG\r\n\x1a\n")
    return textured(document, {"bufferView": 2, "mimeType": "image/png"})


def instanced(translations, rotations=None, scales=None, node=None):
    """The triangle's node with EXT_mesh_gpu_instancing, laid out as glTF Transform's instance
    command writes it: float accessors for TRANSLATION, ROTATION and SCALE after the triangle's."""
    extra, views, accessors, attributes = b"", [], [], {}
    for name, values, kind in (("TRANSLATION", translations, "VEC3"), ("ROTATION", rotations, "VEC4"),
                               ("SCALE", scales, "VEC3")):
        if values is None:
            continue
        packed = b"".join(struct.pack("<%df" % len(v), *v) for v in values)
        views.append({"buffer": 0, "byteOffset": len(TRIANGLE) + len(extra), "byteLength": len(packed)})
        extra += packed
        attributes[name] = 2 + len(accessors)
        accessors.append({"bufferView": 2 + len(accessors), "componentType": 5126, "count": len(values), "type": kind})
    document = triangle(views, extra)
    document["accessors"] += accessors
    document["nodes"][0]["extensions"] = {"EXT_mesh_gpu_instancing": {"attributes": attributes}}
    document["nodes"][0].update(node or {})
    document["extensionsUsed"] = ["EXT_mesh_gpu_instancing"]
    return document


def with_json(seed, change):
    """The GLB seed with its JSON chunk changed by change(document)."""
    data = open(seed, "rb").read()
    length = struct.unpack("<I", data[12:16])[0]
    document = json.loads(data[20:20 + length])
    change(document)
    text = json.dumps(document, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 4)
    rest = data[20 + length:]
    return b"glTF" + struct.pack("<III", 2, 20 + len(text) + len(rest), len(text)) + b"JSON" + text + rest


def add_filter(document):
    document["bufferViews"][0]["extensions"]["EXT_meshopt_compression"]["filter"] = "COLOR"


def drop_indices(document):
    del document["meshes"][0]["primitives"][0]["indices"]


def main():
    out, seeds = sys.argv[1], sys.argv[2]
    quarter = [0, 0, 0.70710678, 0.70710678]
    texts = {
        # tinygltf 2.7 read an image's view without checking it against its buffer.
        "image_view_offset_2e31.gltf": image_view({"buffer": 0, "byteOffset": 2 ** 31, "byteLength": 8}),
        "image_view_past_buffer.gltf": image_view({"buffer": 0, "byteOffset": 44, "byteLength": 1000000}),
        # Finite files whose placed positions are not: 1e39 is infinite as a float, and so is
        # the product of two nested scales of 1e30.
        "node_matrix_1e39.gltf": dict(triangle(), nodes=[{"mesh": 0, "matrix": [1e39, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0,
                                                                                0, 0, 0, 1]}]),
        "nested_scales_1e30.gltf": dict(triangle(), nodes=[{"scale": [1e30, 1e30, 1e30], "children": [1]},
                                                           {"mesh": 0, "scale": [1e30, 1e30, 1e30]}]),
        # Four copies under a node moved 10 along x: at the origin, 3 along x, turned a quarter
        # about z at 3 along y, and twice the size at (3, 3, 0).
        "instances_4.gltf": instanced([[0, 0, 0], [3, 0, 0], [0, 3, 0], [3, 3, 0]],
                                      [[0, 0, 0, 1], [0, 0, 0, 1], quarter, [0, 0, 0, 1]],
                                      [[1, 1, 1], [1, 1, 1], [1, 1, 1], [2, 2, 2]], {"translation": [10, 0, 0]}),
        "instances_count_mismatch.gltf": instanced([[0, 0, 0], [3, 0, 0]], scales=[[1, 1, 1]]),
        "instance_scale_1e30.gltf": instanced([[0, 0, 0]], scales=[[1e30, 1e30, 1e30]],
                                              node={"scale": [1e30, 1e30, 1e30]}),
        # glTF 2.0: an asset that requires an extension a reader lacks must not be loaded by it.
        "required_unknown_extension.gltf": dict(triangle(), extensionsUsed=["EXT_made_up"],
                                                extensionsRequired=["EXT_made_up"]),
        "used_unknown_extension.gltf": dict(triangle(), extensionsUsed=["EXT_made_up"]),
        # Textures assimp's glTF exporters name without writing them.
        "texture_missing.gltf": textured(triangle(), {"uri": "./duckCM.tga"}),
        "texture_windows_path.gltf": textured(triangle(), {"uri": "D:\\projects\\models\\SpiderTex.jpg"}),
        "texture_outside_folder.gltf": textured(triangle(), {"uri": "../textures/wood.png"}),
    }
    for name, document in texts.items():
        with open(os.path.join(out, name), "w") as f:
            json.dump(document, f, separators=(",", ":"))
    binaries = {
        "meshopt_unknown_filter.glb": with_json(os.path.join(seeds, "grid_meshopt.glb"), add_filter),
        "draco_without_indices.glb": with_json(os.path.join(seeds, "grid_draco.glb"), drop_indices),
    }
    for name, data in binaries.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
