#!/usr/bin/python3
"""Prints the tree of an HDF5 file as h5py sees it, one line an object or attribute, for the
writer tests to compare with what they expect.

Usage: describe.py FILE

Lines, in the file's creation order where it is tracked, else in name order:
  /path group [tracked] [indexed]     (the link creation order flags of the group)
  /path dataset <dtype> <shape> <values>
  /path@name attribute <dtype> <shape> <values>
Values are shown flat; strings as Python bytes literals of their stored bytes.
"""
import sys

import h5py
import numpy as np


def values(data):
    flat = np.asarray(data).reshape(-1)
    return "[" + ", ".join(repr(v.item()) if hasattr(v, "item") else repr(v) for v in flat) + "]"


def shape(space_shape):
    return "scalar" if space_shape == () else "x".join(str(n) for n in space_shape)


def raw_strings(attr_id):
    """The stored bytes of a fixed-length string attribute, padding included."""
    size = attr_id.get_type().get_size()
    out = np.zeros(attr_id.shape if attr_id.shape else (), dtype="V%d" % size)
    attr_id.read(out, mtype=attr_id.get_type())
    return [bytes(v) for v in out.reshape(-1)]


def describe_attributes(path, obj):
    for name in obj.attrs:
        attr_id = h5py.h5a.open(obj.id, name.encode())
        dtype = obj.attrs.get_id(name).dtype
        if dtype.kind == "S":
            shown = "[" + ", ".join(repr(b) for b in raw_strings(attr_id)) + "]"
        else:
            shown = values(obj.attrs[name])
        print("%s@%s attribute %s %s %s" % (path, name, dtype.str, shape(attr_id.shape), shown))


def order_flags(group):
    # A file's own identifier answers with the file's properties: the root group answers for itself.
    return h5py.h5o.open(group.id, b".").get_create_plist().get_link_creation_order()


def group_line(path, group):
    flags = order_flags(group)
    words = [path, "group"]
    if flags & h5py.h5p.CRT_ORDER_TRACKED:
        words.append("tracked")
    if flags & h5py.h5p.CRT_ORDER_INDEXED:
        words.append("indexed")
    return " ".join(words)


def link_names(group):
    """Child names by creation order where the group tracks it, else by name (as h5py always does)."""
    index = h5py.h5.INDEX_NAME
    if order_flags(group) & h5py.h5p.CRT_ORDER_TRACKED:
        index = h5py.h5.INDEX_CRT_ORDER
    names = []
    group.id.links.iterate(lambda name: names.append(name.decode()), idx_type=index)
    return names


def visit(path, obj):
    if isinstance(obj, h5py.Group):
        print(group_line(path, obj))
        describe_attributes(path, obj)
        for name in link_names(obj):
            link = obj.get(name, getlink=True)
            child = path.rstrip("/") + "/" + name
            if isinstance(link, h5py.HardLink):
                visit(child, obj[name])
            else:
                print("%s %s" % (child, type(link).__name__))
    else:
        print("%s dataset %s %s %s" % (path, obj.dtype.str, shape(obj.shape), values(obj[()])))
        describe_attributes(path, obj)


def main():
    with h5py.File(sys.argv[1], "r") as f:
        visit("/", f)


if __name__ == "__main__":
    main()
