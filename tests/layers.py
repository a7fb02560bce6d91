#!/usr/bin/env python3
"""Fails on every #include of the libraries that points up the layering, naming file and include.

The libraries depend one way: zodorov <- vozivo <- zvpi_sys. Inside zodorov the folders are layered
    utils <- types <- consts <- modules <- parser
where modules/instructions belongs with modules, and what sits at the library root (attached.hpp)
works on functions, so it shares the modules layer: it may read modules/ but not the parser. A file
may include its own layer and the layers beneath it; anything upward is a fault, with one
exception: the type checker lives in types/ but checks instructions, so it reads modules/. Tests
speak assembly, so a *_test.cpp may also include the parser's parse_ir.hpp. Only zvpi_sys may
include Python.h. A file moved to another folder only has to obey that folder's rules.

Usage: layers.py <repository root>
"""

import pathlib
import re
import sys

LIBRARIES = ["zodorov", "vozivo", "zvpi_sys"]
ZODOROV_LAYERS = ["utils", "types", "consts", "modules", "parser"]
# Folders of zodorov/src by their layer; the first matching prefix wins.
ZODOROV_FOLDERS = [
    ("modules/parser/", "parser"),
    ("modules/", "modules"),
    ("consts/", "consts"),
    ("types/", "types"),
    ("utils/", "utils"),
    ("", "modules"),
]
# (including file's path relative to the root, as a regex; included path's prefix) edges that are
# allowed although they point upward.
SANCTIONED = [
    (r"zodorov/src/types/checker(_test)?\.(hpp|cpp)", "zodorov/src/modules/"),
    (r".*_test\.cpp", "zodorov/src/modules/parser/parse_ir.hpp"),
]

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(path):
    """(library rank, zodorov layer rank) of a repository path, or None outside the libraries."""
    parts = path.split("/")
    if parts[0] not in LIBRARIES:
        return None
    rank = LIBRARIES.index(parts[0])
    if parts[0] != "zodorov":
        return (rank, 0)
    inner = "/".join(parts[2:])  # below zodorov/src/
    for prefix, layer in ZODOROV_FOLDERS:
        if inner.startswith(prefix):
            return (rank, ZODOROV_LAYERS.index(layer))
    raise AssertionError(path)


def describe(path):
    parts = path.split("/")
    if parts[0] != "zodorov":
        return parts[0]
    return "zodorov " + ZODOROV_LAYERS[layer_of(path)[1]]


def faults(root):
    for library in LIBRARIES:
        for source in sorted((root / library).rglob("*")):
            if source.suffix not in (".hpp", ".cpp", ".h", ".def", ".inc"):
                continue
            path = source.relative_to(root).as_posix()
            here = layer_of(path)
            for number, line in enumerate(source.read_text(encoding="utf-8").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                included = match.group(2)
                where = f"{path}:{number}: {line.strip()}"
                if included == "Python.h" and library != "zvpi_sys":
                    yield f"{where}: only zvpi_sys may include Python.h"
                    continue
                there = layer_of(included)
                if there is None or there <= here:
                    continue
                if any(re.fullmatch(pattern, path) and included.startswith(prefix)
                       for pattern, prefix in SANCTIONED):
                    continue
                yield f"{where}: {describe(path)} may not include {describe(included)}"


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    found = list(faults(root))
    for fault in found:
        print(fault)
    if found:
        print(f"{len(found)} include(s) break the layering")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
