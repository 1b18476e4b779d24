#!/usr/bin/python3
"""A holed plate, whole process against whole process.

A 200 x 200 x 10 mm plate minus N r 4 mm through holes (the first N of the
smallest square grid that holds them) in one subtract feature, made and
exported as a user would:

  corvantile project new P.corvantile
  corvantile apply holes.json P.corvantile
  corvantile project export P.corvantile -o P.step

against a FreeCAD script that builds the same solid with Part booleans (one
cut by the compound of the cylinders) and exports STEP, its start-up
included:

  freecadcmd holes.py

Prints, per plate, the median wall-clock seconds of interleaved runs of
each side (the sum of the three corvantile runs, and the export alone), the
ratio, the peak resident memory of the largest process of each side and
what OpenCASCADE reads back from each STEP file through the checker program
of the test build.

With --exports, each plate is made once and then exported to STEP, STL and
3MF and measured (`project measure`), the four runs interleaved: the median
seconds and peak memory of each, and each one's ratio (wall clock and CPU)
to the STEP export.

  bench/holed_plate_compare.py [--corvantile PATH] [--checker PATH]
                               [--holes 25,64,100] [--repeat 3] [--exports]
                               [--timeout SECONDS] [--work DIR]

FreeCAD comes from Debian (apt-get install freecad); it is used here only,
never by the tests.
"""

import argparse
import json
import os
import math
import shutil
import statistics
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
import math
holes = int(os.environ["BENCH_HOLES"])
dst = os.environ["BENCH_OUT"]
n = math.ceil(math.sqrt(holes))
pitch = %(plate)r / n
plate = Part.makeBox(%(plate)r, %(plate)r, %(thickness)r, FreeCAD.Vector(-%(plate)r / 2, -%(plate)r / 2, 0))
tools = []
for i in range(n):
    for j in range(n):
        x = -%(plate)r / 2 + pitch * (i + 0.5)
        y = -%(plate)r / 2 + pitch * (j + 0.5)
        tools.append(Part.makeCylinder(%(radius)r, %(thickness)r + 10, FreeCAD.Vector(x, y, -5)))
tools = tools[:holes]
part = plate.cut(Part.makeCompound(tools))
part.exportStep(dst)
print("\nfreecad_done")
''' % {"plate": PLATE, "thickness": THICKNESS, "radius": RADIUS}


def hole_centres(holes):
    n = math.ceil(math.sqrt(holes))
    pitch = PLATE / n
    return [(-PLATE / 2 + pitch * (i + 0.5), -PLATE / 2 + pitch * (j + 0.5))
            for i in range(n) for j in range(n)][:holes]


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


def run_measured(cmd, env, timeout, done=None, cpu=None):
    """Wall-clock seconds and peak resident kB of one run, or None and the
    reason. `done`: a line the run prints when it succeeded (freecadcmd ends
    with 0 even when its script raises). `cpu`, a list: the run's CPU
    seconds (user and system, its threads and children) appended to it."""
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
    if cpu is not None:
        cpu.append(usage.ru_utime + usage.ru_stime)
    out = proc.stdout.read()
    err = proc.stderr.read()
    code = os.waitstatus_to_exitcode(status)
    ok = code == 0 and (done is None or done in out.splitlines())
    if not ok:
        return None, ((err or out).strip().splitlines() or ["failed (%d)" % code])[-1], usage.ru_maxrss
    return took, "", usage.ru_maxrss


def build_and_export(binary, work, name, edit_commands, env, timeout, cpu=None):
    """Makes a new project NAME in WORK, applies EDIT_COMMANDS to it and
    exports it to STEP, as a user would: ((total seconds, export seconds),
    "", peak kB, STEP path), or None, the reason, peak kB and path. `cpu`,
    a list: the CPU seconds of the three runs appended to it, summed."""
    spent = []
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
        took, why, kb = run_measured(cmd, env, timeout, cpu=spent)
        peak = max(peak, kb)
        if took is None:
            return None, why, peak, step
        total += took
        export = took
    if cpu is not None:
        cpu.append(sum(spent))
    return (total, export), "", peak, step


def ours(binary, work, n, env, timeout):
    """(total seconds, export seconds) of the three runs with their peak kB, or None and the reason."""
    return build_and_export(binary, work, "plate-%d" % n, commands(n), env, timeout)


def exports(args, work, env, n):
    """The plate made once, then its STEP, STL and 3MF exports and its
    measurement interleaved: one line each."""
    times, why, _, _ = ours(args.corvantile, work, n, env, args.timeout)
    if times is None:
        print("%4d holes  corvantile %s" % (n, why), flush=True)
        return
    project = os.path.join(work, "plate-%d.corvantile" % n)
    runs = [("STEP", ["project", "export", project, "-o", os.path.join(work, "plate-%d.step" % n)]),
            ("STL", ["project", "export", project, "-o", os.path.join(work, "plate-%d.stl" % n)]),
            ("3MF", ["project", "export", project, "-o", os.path.join(work, "plate-%d.3mf" % n)]),
            ("measure", ["project", "measure", project, "--json"])]
    seconds = {name: [] for name, _ in runs}
    cpu = {name: [] for name, _ in runs}
    peaks = {name: 0 for name, _ in runs}
    failed = {}
    for _ in range(args.repeat):
        for name, cmd in runs:
            flags = ["--quiet", "--overwrite"] if name != "measure" else []
            took, why, kb = run_measured([args.corvantile] + cmd + flags, env, args.timeout, cpu=cpu[name])
            peaks[name] = max(peaks[name], kb)
            if took is None:
                failed[name] = why
            else:
                seconds[name].append(took)
    step = statistics.median(seconds["STEP"]) if seconds["STEP"] else None
    step_cpu = statistics.median(cpu["STEP"]) if cpu["STEP"] else None
    for name, _ in runs:
        if name in failed:
            print("%4d holes  %-7s %s" % (n, name, failed[name]), flush=True)
            continue
        t = statistics.median(seconds[name])
        c = statistics.median(cpu[name])
        ratio = " ÷ STEP %.2f (CPU %.2f)" % (t / step, c / step_cpu) if step and step_cpu and name != "STEP" else ""
        print("%4d holes  %-7s %.3f s (CPU %.3f s) %d MB%s" % (n, name, t, c, peaks[name] // 1024, ratio),
              flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--corvantile", default=os.path.join(ROOT, "build/release/src/cli/corvantile"))
    ap.add_argument("--checker", default=os.path.join(ROOT, "build/test/tests/corvantile_step_check"))
    ap.add_argument("--freecad", default=shutil.which("freecadcmd") or shutil.which("FreeCADCmd"))
    ap.add_argument("--holes", default="25,64,100")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--exports", action="store_true")
    ap.add_argument("--timeout", type=float, default=1800)
    ap.add_argument("--work", default=None)
    args = ap.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="corvantile-plate-")
    os.makedirs(work, exist_ok=True)
    script = os.path.join(work, "holes.py")
    with open(script, "w") as f:
        f.write(FREECAD_SCRIPT)
    env = dict(os.environ, CORVANTILE_TELEMETRY="off")
    counts = [int(s) for s in args.holes.split(",")]
    if args.exports:
        print("median of %d interleaved runs: wall-clock seconds, peak resident MB" % args.repeat)
        for n in counts:
            exports(args, work, env, n)
        return 0
    print("median of %d interleaved runs: wall-clock seconds, peak resident MB of the largest process"
          % args.repeat)
    first = None
    for n in counts:
        mine, exported, theirs, peak, their_peak = [], [], [], 0, 0
        why, their_why, step = "", "freecadcmd not found", ""
        fc_step = os.path.join(work, "plate-%d-freecad.step" % n)
        for _ in range(args.repeat):
            t, why, kb, step = ours(args.corvantile, work, n, env, args.timeout)
            peak = max(peak, kb)
            if t is not None:
                mine.append(t[0])
                exported.append(t[1])
            if args.freecad:
                env_fc = dict(env, BENCH_HOLES=str(n), BENCH_OUT=fc_step)
                t, their_why, kb = run_measured([args.freecad, script], env_fc, args.timeout, "freecad_done")
                their_peak = max(their_peak, kb)
                if t is not None:
                    theirs.append(t)
        a = statistics.median(mine) if mine else None
        b = statistics.median(theirs) if theirs else None
        if a and first is None:
            first = (n, a)
        ratio = "%.2f" % (b / a) if a and b else "-"
        left = "%.3f s (export %.3f s) %d MB" % (a, statistics.median(exported), peak // 1024) if a else why
        right = "%.3f s %d MB" % (b, their_peak // 1024) if b else their_why
        growth = " growth x%.2f from %d holes" % (a / first[1], first[0]) if a and first[0] != n else ""
        print("%4d holes  corvantile %s  freecad %s  ratio %s%s" % (n, left, right, ratio, growth), flush=True)
        print("    read back: ours %s; freecad %s" % (check(args.checker, step), check(args.checker, fc_step)),
              flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
