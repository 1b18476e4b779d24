#!/usr/bin/python3
"""Parts built feature by feature, whole process against whole process.

Two jobs on a 200 x 200 x 10 mm plate, made and exported as a user would
(`project new`, `apply`, `project export` to STEP):

  chain:N   N r 4 mm through holes, each a subtract feature of its own on
            the feature before it (a chain N booleans long)
  bosses:N  N r 5 mm bosses united with the plate in one feature, then one
            fillet feature rounding every boss's top rim by 1 mm

against a freecadcmd script that builds the same solid with Part booleans
(a cut per hole; one fuse and makeFillet) and exports STEP, its start-up
included. Runs are interleaved; prints the median wall-clock and CPU
seconds of each side, the ratio (FreeCAD / ours), the peak resident memory
of the largest process and what OpenCASCADE reads back from each STEP file;
then, for each kind run at two sizes or more, the exponent of each side's
growth in CPU seconds (a least-squares fit of log time on log size).

  bench/feature_chain_compare.py [--corvantile PATH] [--checker PATH]
                                 [--jobs chain:25,chain:100,bosses:25,bosses:100]
                                 [--repeat 3] [--timeout SECONDS] [--work DIR]

FreeCAD comes from Debian (apt-get install freecad); it is used here only,
never by the tests.
"""

import argparse
import math
import os
import shutil
import statistics
import sys
import tempfile

from freecad_compare import check  # the STEP checker's one-line summary
from holed_plate_compare import build_and_export, run_measured

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

FREECAD_SCRIPT = r'''
import os, math, Part, FreeCAD
kind = os.environ["BENCH_KIND"]
n = int(os.environ["BENCH_N"])
V = FreeCAD.Vector
k = math.ceil(math.sqrt(n))
pitch = 200.0 / k
centres = [(-100 + pitch * (i + 0.5), -100 + pitch * (j + 0.5)) for i in range(k) for j in range(k)][:n]
part = Part.makeBox(200, 200, 10, V(-100, -100, 0))
if kind == "chain":
    for (x, y) in centres:
        part = part.cut(Part.makeCylinder(4, 20, V(x, y, -5)))
else:
    part = part.fuse([Part.makeCylinder(5, 6, V(x, y, 9)) for (x, y) in centres]).removeSplitter()
    rims = [e for e in part.Edges if isinstance(e.Curve, Part.Circle) and abs(e.BoundBox.ZMin - 15) < 1e-6]
    part = part.makeFillet(1, rims)
part.exportStep(os.environ["BENCH_OUT"])
print("freecad_done")
'''


def centres(n):
    k = math.ceil(math.sqrt(n))
    pitch = 200.0 / k
    return [(-100 + pitch * (i + 0.5), -100 + pitch * (j + 0.5)) for i in range(k) for j in range(k)][:n]


def commands(kind, n):
    """The project's edits: the plate (node 2), then the job's features."""
    out = [{"op": "add_feature", "id": 2, "name": "Plate", "feature": "primitive", "shape": "box",
            "size": [200, 200, 10]}]
    if kind == "chain":
        last = 2
        for k, (x, y) in enumerate(centres(n)):
            hole, cut = 3 + 2 * k, 4 + 2 * k
            out.append({"op": "add_feature", "id": hole, "name": "Hole %d" % (k + 1), "feature": "primitive",
                        "shape": "cylinder", "radius": 4, "height": 20, "transform": {"translate": [x, y, -5]}})
            out.append({"op": "add_feature", "id": cut, "name": "Cut %d" % (k + 1), "feature": "boolean",
                        "combine": "subtract", "children": [last, hole]})
            last = cut
        return out
    ids = [2]
    edges = []
    # Each rim is four quarter arcs; a reference to one rounds the rim.
    c = math.sqrt(0.5)
    for k, (x, y) in enumerate(centres(n)):
        out.append({"op": "add_feature", "id": 3 + k, "name": "Boss %d" % (k + 1), "feature": "primitive",
                    "shape": "cylinder", "radius": 5, "height": 6, "transform": {"translate": [x, y, 9]}})
        ids.append(3 + k)
        edges.append({"node": 1, "index": 0, "signature": {
            "curve": "arc", "dir": [0, 0, 0], "mid_rel": [(x + 5 * c + 100) / 200, (y + 5 * c + 100) / 200, 1],
            "length_mm": math.pi * 5 / 2, "face_normals": [[0, 0, 1], [c, c, 0]]}})
    out.append({"op": "add_feature", "id": 1, "name": "Bossed plate", "feature": "boolean", "combine": "union",
                "children": ids})
    out.append({"op": "add_feature", "id": 3 + n, "name": "Rims", "feature": "fillet", "children": [1],
                "radius": 1, "edges": edges})
    return out


def ours(binary, work, kind, n, env, timeout, cpu=None):
    """(seconds of the three runs, peak kB, STEP path), or None and the reason."""
    times, why, peak, step = build_and_export(binary, work, "%s-%d" % (kind, n), commands(kind, n), env, timeout,
                                              cpu)
    return (times[0] if times else None), why, peak, step


def exponent(points):
    """The slope of log y on log x over (x, y) points, or None."""
    pts = [(math.log(x), math.log(y)) for x, y in points if y]
    if len(pts) < 2:
        return None
    mx = sum(x for x, _ in pts) / len(pts)
    my = sum(y for _, y in pts) / len(pts)
    sxx = sum((x - mx) ** 2 for x, _ in pts)
    return sum((x - mx) * (y - my) for x, y in pts) / sxx if sxx else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--corvantile", default=os.path.join(ROOT, "build/release/src/cli/corvantile"))
    ap.add_argument("--checker", default=os.path.join(ROOT, "build/test/tests/corvantile_step_check"))
    ap.add_argument("--freecad", default=shutil.which("freecadcmd") or shutil.which("FreeCADCmd"))
    ap.add_argument("--jobs", default="chain:25,chain:100,bosses:25,bosses:100")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--timeout", type=float, default=1800)
    ap.add_argument("--work", default=None)
    args = ap.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="corvantile-features-")
    os.makedirs(work, exist_ok=True)
    script = os.path.join(work, "features.py")
    with open(script, "w") as f:
        f.write(FREECAD_SCRIPT)
    env = dict(os.environ, CORVANTILE_TELEMETRY="off")
    print("median of %d interleaved runs: wall-clock seconds, peak resident MB of the largest process"
          % args.repeat)
    growth = {}  # kind -> [(n, our CPU s, their CPU s)]
    for job in args.jobs.split(","):
        kind, n = job.split(":")[0], int(job.split(":")[1])
        mine, theirs, peak, their_peak, why, their_why = [], [], 0, 0, "", "freecadcmd not found"
        my_cpu, their_cpu = [], []
        step = fc_step = ""
        for _ in range(args.repeat):
            t, why, kb, step = ours(args.corvantile, work, kind, n, env, args.timeout, my_cpu)
            peak = max(peak, kb)
            if t is not None:
                mine.append(t)
            if args.freecad:
                fc_step = os.path.join(work, "%s-%d-freecad.step" % (kind, n))
                env_fc = dict(env, BENCH_KIND=kind, BENCH_N=str(n), BENCH_OUT=fc_step)
                t, their_why, kb = run_measured([args.freecad, script], env_fc, args.timeout, "freecad_done",
                                                their_cpu)
                their_peak = max(their_peak, kb)
                if t is not None:
                    theirs.append(t)
        a = statistics.median(mine) if mine else None
        b = statistics.median(theirs) if theirs else None
        ratio = "%.2f" % (b / a) if a and b else "-"
        ca = statistics.median(my_cpu) if my_cpu else None
        cb = statistics.median(their_cpu) if their_cpu else None
        growth.setdefault(kind, []).append((n, ca if a else None, cb if b else None))
        left = "%.3f s (CPU %.3f s) %d MB" % (a, ca, peak // 1024) if a else why
        right = "%.3f s (CPU %.3f s) %d MB" % (b, cb, their_peak // 1024) if b else their_why
        print("%-11s corvantile %s  freecad %s  ratio %s" % (job, left, right, ratio), flush=True)
        print("    read back: ours %s; freecad %s" % (check(args.checker, step), check(args.checker, fc_step)),
              flush=True)
    for kind, rows in growth.items():
        e, f = exponent([(n, c) for n, c, _ in rows]), exponent([(n, c) for n, _, c in rows])
        if e is not None or f is not None:
            print("%s growth in CPU seconds over %s: corvantile n^%s, freecad n^%s" % (
                kind, ",".join(str(n) for n, _, _ in rows), "%.2f" % e if e is not None else "-",
                "%.2f" % f if f is not None else "-"), flush=True)


if __name__ == "__main__":
    sys.exit(main())
