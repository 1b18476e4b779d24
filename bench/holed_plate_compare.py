#!/usr/bin/python3
"""A holed plate, whole process against whole process.

A 200 x 200 x 10 mm plate minus an N x N grid of r 4 mm through holes in one
subtract feature, made and exported as a user would:

  corvantile project new P.corvantile
  corvantile apply holes.json P.corvantile
  corvantile project export P.corvantile -o P.step

against a FreeCAD script that builds the same solid with Part booleans (one
cut by the compound of the cylinders) and exports STEP, its start-up
included:

  freecadcmd holes.py

Prints, per grid, the wall-clock seconds of each side (the sum of the three
corvantile runs, and the export alone), the ratio, the peak resident memory
of the largest process of each side and what OpenCASCADE reads back from
each STEP file through the checker program of the test build.

  bench/holed_plate_compare.py [--corvantile PATH] [--checker PATH]
                               [--grids 5,8,10] [--repeat 3]
                               [--timeout SECONDS] [--work DIR]

FreeCAD comes from Debian (apt-get install freecad); it is used here only,
never by the tests.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from freecad_compare import check  # the STEP checker's one-line summary

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

PLATE = 200.0
THICKNESS = 10.0
RADIUS = 4.0

FREECAD_SCRIPT = r'''
import os, Part, FreeCAD
n = int(os.environ["BENCH_GRID"])
dst = os.environ["BENCH_OUT"]
pitch = %(plate)r / n
plate = Part.makeBox(%(plate)r, %(plate)r, %(thickness)r, FreeCAD.Vector(-%(plate)r / 2, -%(plate)r / 2, 0))
tools = []
for i in range(n):
    for j in range(n):
        x = -%(plate)r / 2 + pitch * (i + 0.5)
        y = -%(plate)r / 2 + pitch * (j + 0.5)
        tools.append(Part.makeCylinder(%(radius)r, %(thickness)r + 10, FreeCAD.Vector(x, y, -5)))
part = plate.cut(Part.makeCompound(tools))
part.exportStep(dst)
print("\nfreecad_done")
''' % {"plate": PLATE, "thickness": THICKNESS, "radius": RADIUS}


def hole_centres(n):
    pitch = PLATE / n
    return [(-PLATE / 2 + pitch * (i + 0.5), -PLATE / 2 + pitch * (j + 0.5)) for i in range(n) for j in range(n)]


def commands(n):
    """The plate, the cylinders, then one subtract feature over them all."""
    out = [{"op": "add_feature", "id": 2, "name": "Plate", "feature": "primitive", "shape": "box",
            "size": [PLATE, PLATE, THICKNESS]}]
    ids = [2]
    for k, (x, y) in enumerate(hole_centres(n)):
        out.append({"op": "add_feature", "id": 3 + k, "name": "Hole %d" % (k + 1), "feature": "primitive",
                    "shape": "cylinder", "radius": RADIUS, "height": THICKNESS + 10,
                    "transform": {"translate": [x, y, -5]}})
        ids.append(3 + k)
    out.append({"op": "add_feature", "id": 1, "name": "Holed plate", "feature": "boolean",
                "combine": "subtract", "children": ids})
    return out


def run_measured(cmd, env, timeout, done=None):
    """Wall-clock seconds and peak resident kB of one run, or None and the
    reason. `done`: a line the run prints when it succeeded (freecadcmd ends
    with 0 even when its script raises)."""
    start = time.perf_counter()
    try:
        proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    except OSError as e:
        return None, str(e), 0
    deadline = start + timeout
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            break
        if time.perf_counter() > deadline:
            proc.kill()
            os.wait4(proc.pid, 0)
            return None, "> %ds" % timeout, 0
        time.sleep(0.002)
    took = time.perf_counter() - start
    out = proc.stdout.read()
    err = proc.stderr.read()
    code = os.waitstatus_to_exitcode(status)
    ok = code == 0 and (done is None or done in out.splitlines())
    if not ok:
        return None, ((err or out).strip().splitlines() or ["failed (%d)" % code])[-1], usage.ru_maxrss
    return took, "", usage.ru_maxrss


def build_and_export(binary, work, name, edit_commands, env, timeout):
    """Makes a new project NAME in WORK, applies EDIT_COMMANDS to it and
    exports it to STEP, as a user would: ((total seconds, export seconds),
    "", peak kB, STEP path), or None, the reason, peak kB and path."""
    project = os.path.join(work, name + ".corvantile")
    edits = os.path.join(work, name + ".json")
    step = os.path.join(work, name + "-corvantile.step")
    with open(edits, "w") as f:
        json.dump(edit_commands, f)
    for p in (project, step):
        if os.path.exists(p):
            os.remove(p)
    total, peak, export = 0.0, 0, 0.0
    for cmd in ([binary, "project", "new", project, "--quiet"],
                [binary, "apply", edits, project, "--quiet"],
                [binary, "project", "export", project, "-o", step, "--quiet"]):
        took, why, kb = run_measured(cmd, env, timeout)
        peak = max(peak, kb)
        if took is None:
            return None, why, peak, step
        total += took
        export = took
    return (total, export), "", peak, step


def ours(binary, work, n, env, timeout):
    """(total seconds, export seconds) of the three runs with their peak kB, or None and the reason."""
    return build_and_export(binary, work, "plate-%d" % n, commands(n), env, timeout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--corvantile", default=os.path.join(ROOT, "build/release/src/cli/corvantile"))
    ap.add_argument("--checker", default=os.path.join(ROOT, "build/test/tests/corvantile_step_check"))
    ap.add_argument("--freecad", default=shutil.which("freecadcmd") or shutil.which("FreeCADCmd"))
    ap.add_argument("--grids", default="5,8,10")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--timeout", type=float, default=1800)
    ap.add_argument("--work", default=None)
    args = ap.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="corvantile-plate-")
    os.makedirs(work, exist_ok=True)
    script = os.path.join(work, "holes.py")
    with open(script, "w") as f:
        f.write(FREECAD_SCRIPT)
    env = dict(os.environ, CORVANTILE_TELEMETRY="off")
    print("best of %d runs: wall-clock seconds, peak resident MB of the largest process" % args.repeat)
    first = None
    for n in (int(s) for s in args.grids.split(",")):
        best, peak, why, step = None, 0, "", ""
        for _ in range(args.repeat):
            t, why, kb, step = ours(args.corvantile, work, n, env, args.timeout)
            peak = max(peak, kb)
            if t is None:
                break
            best = t if best is None or t[0] < best[0] else best
        theirs, their_peak, their_why = None, 0, "freecadcmd not found"
        fc_step = os.path.join(work, "plate-%d-freecad.step" % n)
        if args.freecad:
            env_fc = dict(env, BENCH_GRID=str(n), BENCH_OUT=fc_step)
            for _ in range(args.repeat):
                t, their_why, kb = run_measured([args.freecad, script], env_fc, args.timeout, "freecad_done")
                their_peak = max(their_peak, kb)
                if t is None:
                    break
                theirs = t if theirs is None or t < theirs else theirs
        if best and first is None:
            first = (n, best[0])
        ratio = "%.2f" % (theirs / best[0]) if best and theirs else "-"
        mine = "%.3f s (export %.3f s) %d MB" % (best[0], best[1], peak // 1024) if best else why
        other = "%.3f s %d MB" % (theirs, their_peak // 1024) if theirs else their_why
        growth = " growth x%.2f from %d holes" % (best[0] / first[1], first[0] ** 2) if best and first[0] != n else ""
        print("%3d holes  corvantile %s  freecad %s  ratio %s%s" % (n * n, mine, other, ratio, growth), flush=True)
        print("    read back: ours %s; freecad %s" % (check(args.checker, step), check(args.checker, fc_step)),
              flush=True)


if __name__ == "__main__":
    sys.exit(main())
