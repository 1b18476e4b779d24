#!/usr/bin/python3
"""Mesh to STEP solid: corvantile against FreeCAD's command line.

Generates closed meshes of about 10^4, 10^5 and 10^6 triangles (a UV sphere,
where no facets merge, and a box whose faces are fine grids, where nearly
all do), converts each with

  corvantile solidify IN.stl -o OUT.step
  freecadcmd: Mesh -> Part.Shape.makeShapeFromMesh -> Part.makeSolid
              -> removeSplitter -> exportStep

and prints the wall-clock times, the ratio and what OpenCASCADE reads back
from each STEP file (validity, solids, faces, volume) through the checker
program of the test build.

  bench/freecad_compare.py [--corvantile PATH] [--checker PATH]
                           [--sizes 4,5,6] [--shapes sphere,box]
                           [--timeout SECONDS] [--work DIR]

FreeCAD comes from Debian (apt-get install freecad); it is used here only,
never by the tests. Runs that exceed the timeout are reported as such.
"""

import argparse
import math
import resource
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

FREECAD_SCRIPT = r'''
import os, Mesh, Part
src = os.environ["BENCH_IN"]
dst = os.environ["BENCH_OUT"]
mesh = Mesh.Mesh(src)
shape = Part.Shape()
shape.makeShapeFromMesh(mesh.Topology, 0.05)
solid = Part.makeSolid(shape)
solid = solid.removeSplitter()
solid.exportStep(dst)
print("\nfreecad_done")
'''


def write_stl(path, vertices, triangles):
    with open(path, "wb") as f:
        f.write(b"\0" * 80 + struct.pack("<I", len(triangles)))
        pack = struct.Struct("<12fH").pack
        for a, b, c in triangles:
            f.write(pack(0, 0, 0, *vertices[a], *vertices[b], *vertices[c], 0))


def sphere(target):
    """A UV sphere of radius 50 with 2 * seg * (rings - 1) ~ target triangles."""
    seg = max(8, int(round(math.sqrt(target))))
    rings = max(3, int(round(target / (2 * seg))) + 1)
    v = [(0.0, 0.0, 50.0)]
    for i in range(1, rings):
        th = math.pi * i / rings
        for j in range(seg):
            ph = 2 * math.pi * j / seg
            v.append((50 * math.sin(th) * math.cos(ph), 50 * math.sin(th) * math.sin(ph), 50 * math.cos(th)))
    v.append((0.0, 0.0, -50.0))
    south = len(v) - 1
    t = []
    ring = lambda i, j: 1 + (i - 1) * seg + (j % seg)
    for j in range(seg):
        t.append((0, ring(1, j), ring(1, j + 1)))
    for i in range(1, rings - 1):
        for j in range(seg):
            a, b, c, d = ring(i, j), ring(i + 1, j), ring(i + 1, j + 1), ring(i, j + 1)
            t.append((a, b, c))
            t.append((a, c, d))
    for j in range(seg):
        t.append((south, ring(rings - 1, j + 1), ring(rings - 1, j)))
    return v, t


def grid_box(target):
    """A 100 x 60 x 40 box, each face an n x n grid: 12 n^2 ~ target triangles."""
    n = max(1, int(round(math.sqrt(target / 12))))
    size = (100.0, 60.0, 40.0)
    index = {}
    v, t = [], []

    def vid(p):
        key = tuple(round(c, 9) for c in p)
        if key not in index:
            index[key] = len(v)
            v.append(p)
        return index[key]

    # Each face: a fixed axis at 0 or size, two running axes, wound outward.
    for axis in range(3):
        u_ax, w_ax = (axis + 1) % 3, (axis + 2) % 3
        for high in (False, True):
            def point(i, j):
                p = [0.0, 0.0, 0.0]
                p[axis] = size[axis] if high else 0.0
                p[u_ax] = size[u_ax] * i / n
                p[w_ax] = size[w_ax] * j / n
                return tuple(p)
            for i in range(n):
                for j in range(n):
                    a, b = vid(point(i, j)), vid(point(i + 1, j))
                    c, d = vid(point(i + 1, j + 1)), vid(point(i, j + 1))
                    if high:
                        t += [(a, b, c), (a, c, d)]
                    else:
                        t += [(a, c, b), (a, d, c)]
    return v, t


def mesh_volume(v, t):
    total = 0.0
    for a, b, c in t:
        (ax, ay, az), (bx, by, bz), (cx, cy, cz) = v[a], v[b], v[c]
        total += ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx)
    return total / 6.0


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def run_timed(cmd, env, timeout, done=None):
    """Wall-clock and CPU seconds of one run, or None and the reason. `done`:
    a line the run prints when it succeeded (freecadcmd ends with 0 even when
    its script raises)."""
    start, cpu = time.perf_counter(), children_cpu()
    try:
        r = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, "> %ds (cpu %.0fs)" % (timeout, children_cpu() - cpu)
    took = time.perf_counter() - start
    # corvantile ends with 2 when the conversion succeeded with warnings.
    ok = r.returncode == 0 or (r.returncode == 2 and "corvantile" in os.path.basename(cmd[0]))
    ok = ok and (done is None or done in r.stdout.splitlines())
    if not ok:
        return None, ((r.stderr or r.stdout).strip().splitlines() or ["failed"])[-1]
    return took, "cpu %.2fs" % (children_cpu() - cpu)


def check(checker, path):
    if not checker or not os.path.exists(checker) or not os.path.exists(path):
        return "-"
    r = subprocess.run([checker, path], capture_output=True, text=True)
    fields = dict(f.split("=", 1) for f in r.stdout.split() if "=" in f)
    return "valid=%s solids=%s faces=%s volume=%.6g" % (
        fields.get("valid"), fields.get("solids"), fields.get("faces"), float(fields.get("volume", "nan")))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--corvantile", default=os.path.join(ROOT, "build/release/src/cli/corvantile"))
    ap.add_argument("--checker", default=os.path.join(ROOT, "build/test/tests/corvantile_step_check"))
    ap.add_argument("--freecad", default=shutil.which("freecadcmd") or shutil.which("FreeCADCmd"))
    ap.add_argument("--sizes", default="4,5,6")
    ap.add_argument("--shapes", default="sphere,box")
    ap.add_argument("--timeout", type=float, default=1800)
    ap.add_argument("--work", default=None)
    args = ap.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="corvantile-freecad-")
    os.makedirs(work, exist_ok=True)
    script = os.path.join(work, "to_step.py")
    with open(script, "w") as f:
        f.write(FREECAD_SCRIPT)
    makers = {"sphere": sphere, "box": grid_box}
    print("wall-clock seconds (CPU seconds of the process)")
    for shape in args.shapes.split(","):
        for exp in (int(s) for s in args.sizes.split(",")):
            v, t = makers[shape](10 ** exp)
            volume = mesh_volume(v, t)
            stl = os.path.join(work, "%s-%d.stl" % (shape, exp))
            write_stl(stl, v, t)
            ours = os.path.join(work, "%s-%d-corvantile.step" % (shape, exp))
            theirs = os.path.join(work, "%s-%d-freecad.step" % (shape, exp))
            env = dict(os.environ)
            our_time, our_err = run_timed([args.corvantile, "solidify", stl, "-o", ours, "--overwrite", "--quiet"],
                                          env, args.timeout)
            their_time, their_err = (None, "freecadcmd not found")
            if args.freecad:
                env_fc = dict(env, BENCH_IN=stl, BENCH_OUT=theirs)
                their_time, their_err = run_timed([args.freecad, script], env_fc, args.timeout, "freecad_done")
            ratio = "%.1fx" % (their_time / our_time) if our_time and their_time else "-"
            fmt = lambda s, e: "%.3f (%s)" % (s, e) if s is not None else e
            print("%-7s %9d  corvantile %s  freecad %s  ratio %s" % (
                shape, len(t), fmt(our_time, our_err), fmt(their_time, their_err), ratio), flush=True)
            print("    read back: ours %s; freecad %s; mesh volume %.6g" % (
                check(args.checker, ours), check(args.checker, theirs), volume), flush=True)


if __name__ == "__main__":
    sys.exit(main())
