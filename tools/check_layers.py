#!/usr/bin/python3
"""Checks that the libraries of the tree depend on each other one way, and
that the map in HACKING.md says how.

The build writes a layer table (build/layers.json): every library of ours
with the folder it owns, every aggregate with the libraries it stands for,
every program with its own source files, and the libraries each links
directly. Over that table:

1. every link edge between libraries is an arrow (ARROWS below, between
   the top-level layers, and CORE_ARROWS between the areas of the core), and
   every arrow is a link edge: the tables are the build's edges, no more;
2. every `#include "..."` of a file names a header of the file's own target
   or of one it links, directly or through others;
3. every link edge is used: some file of the linking target includes a
   header of the linked library (of one of its members, for an aggregate);
4. the command line (the cli library and the programs linking it) includes
   from the core only its records: CLI_CORE_RECORDS; it converts through
   the pipeline;
5. with --map, the table of HACKING.md's "Targets and their arrows" lists
   exactly the table's targets, each with its folder and its direct links;
6. with --map, the block under HACKING.md's "Layout" names every folder
   under src/, and every folder it names exists.

A file belongs to the program that lists it, else to the library owning the
longest folder that contains it. `--inject FILE=HEADER` adds an include
line to a file before checking (the self-test uses it to show that a back
edge is caught). Exit status 1 and one line per fault when something is
wrong.
"""

import argparse
import json
import os
import re
import sys

# The top-level layers (the first folder under src/; each folder under
# src/engines is a layer of its own) and the layers each links directly.
ARROWS = {
    "core": set(),
    "pipeline": {"core"},
    "engines/mesh_boolean": {"core"},
    "kernel": {"core", "engines/mesh_boolean"},
    "engines/brep_core": {"core"},
    "engines/boolean": {"core", "engines/brep_core"},
    "engines/fillet": {"core", "engines/brep_core"},
    "kernel_ops": {"core", "kernel", "engines/boolean", "engines/fillet"},
    "doc": {"core", "pipeline", "kernel_ops"},
    "bridge": {"doc", "pipeline"},
    "cli": {"bridge"},
}

# Inside the core: the areas (folders under src/core; "base" is src/core's
# own files) and the areas each links directly.
CORE_ARROWS = {
    "util": set(),
    "base": {"util"},
    "io": {"util"},
    "geom": {"base"},
    "model": {"geom"},
    "options": {"base"},
    "mesh": {"model", "options", "io"},
    "svg": {"model", "options", "io"},
    "vector": {"svg"},
    "occt": {"model"},
    "surfaces": {"model"},
    "step": {"mesh", "occt"},
    "mesh_input": {"mesh", "step"},
    "solid": {"mesh", "mesh_input", "step", "surfaces"},
    "extrude": {"step", "solid"},
    "section": {"vector", "solid"},
    "preview": {"section"},
}

# What the command line may include from the core: the shared records
# (src/core's own headers), the neutral records, the option records and the
# utilities. Everything else it reaches through the pipeline.
CLI_CORE_RECORDS = ("core/model/", "core/options/", "core/util/")
CLI_LIBRARY = "corvantile_cli"

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
MAP_HEADING = "## Targets and their arrows"
MAP_ROW = re.compile(r"^(corvantile\S*)\s+(\S+)\s+(.*?)\s*(?:<-\s*(.*))?$")
LAYOUT_HEADING = "## Layout"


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


def is_cli_record(header):
    if not header.startswith("core/"):
        return True
    if "/" not in header[len("core/"):]:
        return True  # src/core's own headers: the shared records
    return header.startswith(CLI_CORE_RECORDS)


def short_name(target):
    """The name the map uses: without "corvantile_" (and "core_" for the
    areas of the core)."""
    name = re.sub(r"^corvantile[_-]", "", target)
    return name[len("core_"):] if name.startswith("core_") else name


class Table:
    def __init__(self, rows):
        self.rows = rows
        self.owners = {r["folder"]: t for t, r in rows.items() if r["kind"] == "library"}
        self.file_owners = {}
        for t, r in rows.items():
            for f in r.get("files", []):
                self.file_owners.setdefault(f, []).append(t)

    def kind(self, t):
        return self.rows[t]["kind"]

    def members(self, t, seen=None):
        """The libraries a target stands for: itself, or an aggregate's."""
        seen = seen if seen is not None else set()
        if t in seen:
            return set()
        seen.add(t)
        if self.kind(t) != "aggregate":
            return {t}
        out = set()
        for l in self.rows[t]["links"]:
            out |= self.members(l, seen)
        return out

    def owners_of(self, path):
        """The targets a file of the tree belongs to (none outside them)."""
        if path in self.file_owners:
            return self.file_owners[path]
        folder = os.path.dirname(path)
        while folder:
            if folder in self.owners:
                return [self.owners[folder]]
            folder = os.path.dirname(folder)
        return []


def edge_faults(table):
    """Link edges that are no arrow, and arrows that are no link edge."""
    faults, seen_top, seen_core = [], set(), set()
    for t, row in sorted(table.rows.items()):
        if row["kind"] != "library":
            continue
        a, a_area = layer_of(row["folder"])
        for l in row["links"]:
            for d in sorted(table.members(l)):
                b, b_area = layer_of(table.rows[d]["folder"])
                if a == "core" and b == "core":
                    ok = b_area in CORE_ARROWS.get(a_area, ())
                    seen_core.add((a_area, b_area))
                else:
                    ok = b in ARROWS.get(a, ())
                    seen_top.add((a, b))
                if not ok:
                    faults.append(f"{t} links {d}: no arrow allows {row['folder']} -> {table.rows[d]['folder']}")
    for arrows, seen, what in ((ARROWS, seen_top, "ARROWS"), (CORE_ARROWS, seen_core, "CORE_ARROWS")):
        for a in sorted(arrows):
            for b in sorted(arrows[a]):
                if (a, b) not in seen:
                    faults.append(f"{what}: the arrow {a} -> {b} is no link edge of the build")
    return faults


def include_faults(table, root, injected):
    """Includes past the links, unused link edges, and command-line includes
    of the core beyond its records."""
    links = {t: set().union(*[table.members(l) for l in row["links"]]) if row["links"] else set()
             for t, row in table.rows.items()}
    reach = {t: closure(links, t) | {t} for t in links}
    cli_side = {t for t, row in table.rows.items()
                if t == CLI_LIBRARY or (row["kind"] == "program" and CLI_LIBRARY in row["links"])}
    included = {t: set() for t in table.rows}
    faults = []

    paths = set(table.file_owners)
    for dirpath, _, files in os.walk(os.path.join(root, "src")):
        for name in files:
            if name.endswith(SOURCE_SUFFIXES):
                paths.add(os.path.relpath(os.path.join(dirpath, name), root))
    for rel in sorted(paths):
        src_owners = table.owners_of(rel)
        if not src_owners or not os.path.exists(os.path.join(root, rel)):
            continue
        with open(os.path.join(root, rel), encoding="utf-8") as f:
            includes = [m.group(1) for m in map(INCLUDE.match, f) if m]
        for inc in includes + injected.get(rel, []):
            target = "src/" + inc
            if not os.path.exists(os.path.join(root, target)):
                continue  # a system or generated header
            for src_owner in src_owners:
                if src_owner in cli_side and not is_cli_record(inc):
                    faults.append(f"{rel}: the command line includes {inc}, which is no record of the core "
                                  f"(it converts through the pipeline)")
                for dst_owner in table.owners_of(target):
                    included[src_owner].add(dst_owner)
                    if dst_owner not in reach[src_owner]:
                        faults.append(f"{rel}: includes {inc} of {dst_owner}, which {src_owner} does not link")

    for t, row in sorted(table.rows.items()):
        if row["kind"] == "aggregate":
            continue
        for l in row["links"]:
            if not (table.members(l) & included[t]):
                faults.append(f"{t} links {l}, but none of its files includes a header of it")
    return faults


def block_under(text, heading):
    """The lines of the first fenced block after the heading; None when
    there is no such heading or block."""
    start = text.find(heading)
    if start < 0:
        return None
    block = text[start:].split("```")
    if len(block) < 2:
        return None
    return block[1].splitlines()


def read_map(path):
    """The rows of the map: name -> (location, set of short link names)."""
    with open(path, encoding="utf-8") as f:
        lines = block_under(f.read(), MAP_HEADING)
    if lines is None:
        return None
    rows = {}
    for line in lines:
        m = MAP_ROW.match(line)
        if m:
            deps = {d.strip() for d in (m.group(4) or "").split(",") if d.strip()}
            rows[m.group(1)] = (m.group(2), deps)
    return rows


def layout_folders(text):
    """The folders the Layout block names: the words ending in "/" that
    open its lines, before the first word of description."""
    lines = block_under(text, LAYOUT_HEADING)
    if lines is None:
        return None
    named = set()
    for line in lines:
        for word in line.split():
            if not word.endswith("/"):
                break
            named.add(word.rstrip("/"))
    return named


def source_folders(root):
    """Every folder under src/, as "src/a/b"."""
    found = set()
    for here, dirs, _ in os.walk(os.path.join(root, "src")):
        dirs[:] = [d for d in dirs if not d.startswith(".") and d != "__pycache__"]
        rel = os.path.relpath(here, root).replace(os.sep, "/")
        found.add(rel)
    return found


def layout_faults(root, path):
    with open(path, encoding="utf-8") as f:
        named = layout_folders(f.read())
    name = os.path.basename(path)
    if named is None:
        return [f"{name}: no block under \"{LAYOUT_HEADING}\""]
    faults = []
    for folder in sorted(source_folders(root) - named):
        faults.append(f"{name}: Layout leaves out {folder}/")
    for folder in sorted(named):
        if not os.path.isdir(os.path.join(root, folder)):
            faults.append(f"{name}: Layout names {folder}/, which is gone")
    return faults


def map_faults(table, path):
    rows = read_map(path)
    name = os.path.basename(path)
    if rows is None:
        return [f"{name}: no table under \"{MAP_HEADING}\""]
    faults = []
    for t in sorted(set(table.rows) - set(rows)):
        faults.append(f"{name}: {t} has no row")
    for t in sorted(set(rows) - set(table.rows)):
        faults.append(f"{name}: {t} is no target of the build")
    for t in sorted(set(rows) & set(table.rows)):
        row = table.rows[t]
        where, deps = rows[t]
        want = {"aggregate": "(INTERFACE)", "program": "(program)"}.get(row["kind"], row["folder"])
        if where.removesuffix("/*.cpp") != want:
            faults.append(f"{name}: {t} is shown in {where}, but it is {want}")
        built = {short_name(l) for l in row["links"]}
        if deps != built:
            faults.append(f"{name}: {t} <- {', '.join(sorted(deps)) or 'nothing'}, "
                          f"but the build links {', '.join(sorted(built)) or 'nothing'}")
    return faults


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--table", required=True)
    ap.add_argument("--root", required=True, help="the source tree (holding src/)")
    ap.add_argument("--map", help="the file holding the map of the targets (HACKING.md)")
    ap.add_argument("--inject", action="append", default=[], metavar="FILE=HEADER")
    args = ap.parse_args(argv)

    with open(args.table, encoding="utf-8") as f:
        table = Table(json.load(f))
    injected = {}
    for item in args.inject:
        file, _, header = item.partition("=")
        injected.setdefault(file, []).append(header)

    faults = edge_faults(table) + include_faults(table, args.root, injected)
    if args.map:
        faults += map_faults(table, args.map) + layout_faults(args.root, args.map)
    for fault in dict.fromkeys(faults):
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
