#!/usr/bin/env python3
"""Reads every #include of the product's sources against the library map and names each one
that runs up the layers, across a layer, into another library's private files or out of the
libraries altogether, and each one of a library that the including library does not declare.

Usage: check_layering.py SOURCE_ROOT BUILD_ROOT MAP_FILE LINKS_FILE

MAP_FILE has one line per library, as CMake writes it from cmake/VokraLayers.cmake:
    layer|target|folder|public header folder|include directory|include directory...
Folders are relative to SOURCE_ROOT, include directories relative to it or absolute. An include resolves as the
compiler resolves it: a quoted one beside its file first, then through the include directories.
Headers found outside the source tree (the system's, the dependencies', those generated into
BUILD_ROOT) are not the map's business.

LINKS_FILE has one line per target, as CMake writes it from the targets' properties:
    target|direct link,direct link...|public link,public link...
A library may include the headers of what it links directly and of what those declare publicly,
and so on down; a private link of a static library ($<LINK_ONLY:...>) passes nothing on. An
interface target named after a library with "_headers" appended declares that library's headers.
"""

import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".inl", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


class Library:
    def __init__(self, rank, layer, target, folder, headers):
        self.rank, self.layer, self.target = rank, layer, target
        self.folder, self.headers = folder, headers

    def describe(self):
        return f"{self.target} ({self.layer})"


def read_map(root, build, path):
    libraries, include_dirs, layers = [], [], []
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            fields = line.rstrip("\n").split("|")
            if len(fields) < 4:
                continue
            layer, target, folder, headers = fields[:4]
            if layer not in layers:
                layers.append(layer)
            libraries.append(Library(layers.index(layer), layer, target,
                                     os.path.join(root, folder), os.path.join(root, headers)))
            for directory in filter(None, fields[4:]):
                directory = os.path.normpath(os.path.join(root, directory))
                if directory not in include_dirs and inside(directory, root) and not inside(directory, build):
                    include_dirs.append(directory)
    return libraries, include_dirs


def read_links(path):
    direct, public = {}, {}
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            fields = line.rstrip("\n").split("|")
            if len(fields) != 3:
                continue
            direct[fields[0]] = link_names(fields[1])
            public[fields[0]] = link_names(fields[2])
    return {target: declared_by(target, direct, public) for target in direct}


def link_names(field):
    """The targets a link list names; private links and markers name none."""
    return [name for name in field.split(",") if name and not name.startswith(("$<", "::@"))]


def declared_by(target, direct, public):
    declared, pending = set(), list(direct.get(target, []))
    while pending:
        name = pending.pop()
        if name not in declared:
            declared.add(name)
            pending += public.get(name, [])
    return {name[: -len("_headers")] if name.endswith("_headers") else name for name in declared}


def inside(path, folder):
    return path == folder or path.startswith(folder.rstrip(os.sep) + os.sep)


def owner_of(path, libraries):
    """The library whose folder (or header folder) holds path most closely."""
    best, depth = None, -1
    for library in libraries:
        for folder in (library.folder, library.headers):
            if inside(path, folder) and len(folder) > depth:
                best, depth = library, len(folder)
    return best


def resolve(includer, quoted, name, include_dirs):
    candidates = [os.path.dirname(includer)] if quoted else []
    for directory in candidates + include_dirs:
        path = os.path.normpath(os.path.join(directory, name))
        if os.path.isfile(path):
            return path
    return None


def check_file(path, root, build, libraries, include_dirs, declared):
    problems, undeclared = [], 0
    own = owner_of(path, libraries)
    with open(path, encoding="utf-8", errors="replace") as lines:
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            found = resolve(path, match.group(1) == '"', match.group(2), include_dirs)
            if found is None or not inside(found, root) or inside(found, build):
                continue
            other = owner_of(found, libraries)
            problem = judge(own, other, found)
            if problem is None and other is not own and other.target not in declared.get(own.target, ()):
                problem = f"uses {other.describe()}, which {own.target} does not declare"
                undeclared += 1
            if problem:
                where = os.path.relpath(path, root)
                spelled = line.strip()
                problems.append(f"{where}:{number}: {spelled} {problem}")
    return problems, undeclared


def judge(own, other, found):
    if other is None:
        return "reaches out of the libraries"
    if other is own:
        return None
    if not inside(found, other.headers):
        return f"reaches into the private files of {other.describe()}"
    if other.rank > own.rank:
        return f"runs up the layers: {own.describe()} may not include {other.describe()}"
    if other.rank == own.rank:
        return f"runs across its layer: {own.describe()} may not include {other.describe()}"
    return None


def product_sources(libraries):
    seen = set()
    for library in libraries:
        for folder in (library.folder, library.headers):
            for directory, folders, files in os.walk(folder):
                folders.sort()
                for name in sorted(files):
                    path = os.path.join(directory, name)
                    if name.endswith(SOURCE_SUFFIXES) and path not in seen:
                        seen.add(path)
                        yield path


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    root = os.path.normpath(os.path.abspath(sys.argv[1]))
    build = os.path.normpath(os.path.abspath(sys.argv[2]))
    libraries, include_dirs = read_map(root, build, sys.argv[3])
    if not libraries:
        print(f"no libraries in {sys.argv[3]}", file=sys.stderr)
        return 2
    declared = read_links(sys.argv[4])
    problems, count, undeclared = [], 0, 0
    for path in product_sources(libraries):
        count += 1
        found, against_links = check_file(path, root, build, libraries, include_dirs, declared)
        problems += found
        undeclared += against_links
    for problem in problems:
        print(problem)
    print(f"{count} files of {len(libraries)} libraries read, {len(problems) - undeclared} includes "
          f"against the map, {undeclared} against the declared links")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
