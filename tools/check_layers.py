#!/usr/bin/python3
"""Checks that the libraries of the tree depend on each other one way.

Two checks over the layer table the build writes (build/layers.json: every
library of ours, the folder it owns and the libraries it links):

1. every link edge follows an allowed arrow (ARROWS below, between the
   top-level libraries, and CORE_ARROWS between the areas of the core);
2. every `#include "..."` of a file in a library's folder names a header of
   that library or of one it links, directly or through others.

A file belongs to the library owning the longest folder that contains it.
`--inject FILE=HEADER` adds an include line to a file before checking (the
self-test uses it to show a back edge is caught). Exit status 1 and one line
per fault when something is wrong.
"""

import argparse
import json
import os
import re
import sys

# Which top-level libraries a library's folder may link (the layer names are
# the first folder under src/). Each set lists the direct arrows; a library
# may use whatever those reach in turn.
# Under src/engines each folder is a layer of its own: the mesh-boolean
# kernel sits below the solid kernel, the exact engines above it.
ARROWS = {
    "core": set(),
    "pipeline": {"core"},
    "engines/mesh_boolean": {"core"},
    "kernel": {"core", "engines/mesh_boolean"},
    "engines/brep_core": {"kernel"},
    "engines/boolean": {"engines/brep_core"},
    "engines/fillet": {"engines/brep_core"},
    "kernel_ops": {"kernel", "engines/boolean", "engines/fillet"},
    "doc": {"pipeline", "kernel", "engines/boolean", "engines/fillet", "kernel_ops"},
    "bridge": {"doc"},
    "cli": {"bridge"},
}

# Inside the core: the areas (folders under src/core; "base" is src/core's
# own files) and their direct arrows.
CORE_ARROWS = {
    "util": set(),
    "base": {"util"},
    "io": {"util"},
    "geom": {"io", "base"},
    "model": {"geom"},
    "options": {"base"},
    "mesh": {"model", "options"},
    "svg": {"model", "options"},
    "vector": {"svg"},
    "solid": {"mesh"},
    "extrude": {"solid"},
    "section": {"vector", "solid"},
    "preview": {"section"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")


def closure(arrows, start):
    seen, todo = set(), [start]
    while todo:
        for nxt in arrows.get(todo.pop(), ()):
            if nxt not in seen:
                seen.add(nxt)
                todo.append(nxt)
    return seen


def layer_of(folder):
    """('core', area) for a core folder, (top-level name, None) otherwise."""
    parts = folder.split("/")[1:]  # below src/
    if not parts:
        return None, None
    if parts[0] == "core":
        return "core", parts[1] if len(parts) > 1 else "base"
    if parts[0] == "engines" and len(parts) > 1:
        return "engines/" + parts[1], None
    return parts[0], None


def edge_allowed(src_folder, dst_folder):
    (a, a_area), (b, b_area) = layer_of(src_folder), layer_of(dst_folder)
    if a == b:
        if a == "core":
            return b_area in closure(CORE_ARROWS, a_area)
        # Two libraries of one top-level layer (engines/boolean and
        # engines/fillet): only downwards in folder depth is not defined, so
        # they stay apart.
        return src_folder == dst_folder
    return b in closure(ARROWS, a)


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--table", required=True)
    ap.add_argument("--root", required=True, help="the source tree (holding src/)")
    ap.add_argument("--inject", action="append", default=[], metavar="FILE=HEADER")
    args = ap.parse_args(argv)

    with open(args.table, encoding="utf-8") as f:
        table = json.load(f)
    faults = []

    # The folder libraries each target stands for (aggregates expand).
    def expand(t, seen=None):
        seen = seen if seen is not None else set()
        if t in seen:
            return set()
        seen.add(t)
        if table[t]["folder"]:
            return {t}
        out = set()
        for l in table[t]["links"]:
            out |= expand(l, seen)
        return out

    links = {t: set().union(*[expand(l) for l in row["links"]]) if row["links"] else set()
             for t, row in table.items()}
    owners = {row["folder"]: t for t, row in table.items() if row["folder"]}

    for t, deps in sorted(links.items()):
        if not table[t]["folder"]:
            continue
        for d in sorted(deps):
            if not edge_allowed(table[t]["folder"], table[d]["folder"]):
                faults.append(f"{t} links {d}: no arrow allows {table[t]['folder']} -> {table[d]['folder']}")

    reach = {t: closure(links, t) | {t} for t in links}

    def owner(path):
        folder = os.path.dirname(path)
        while folder:
            if folder in owners:
                return owners[folder]
            folder = os.path.dirname(folder)
        return None

    injected = {}
    for item in args.inject:
        file, _, header = item.partition("=")
        injected.setdefault(file, []).append(header)

    for dirpath, _, files in os.walk(os.path.join(args.root, "src")):
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            rel = os.path.relpath(os.path.join(dirpath, name), args.root)
            src_owner = owner(rel)
            if src_owner is None:
                continue
            with open(os.path.join(args.root, rel), encoding="utf-8") as f:
                includes = [m.group(1) for m in map(INCLUDE.match, f) if m]
            for inc in includes + injected.get(rel, []):
                target = "src/" + inc
                if not os.path.exists(os.path.join(args.root, target)):
                    continue  # a system or generated header
                dst_owner = owner(target)
                if dst_owner is not None and dst_owner not in reach[src_owner]:
                    faults.append(f"{rel}: includes {inc} of {dst_owner}, which {src_owner} does not link")

    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
