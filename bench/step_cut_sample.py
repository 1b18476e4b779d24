#!/usr/bin/python3
"""Project cuts of STEP files nobody here wrote, against FreeCAD's cut.

Takes every Nth file (default 150th) of the sorted list of .step files under a
folder (default: Debian's kicad-packages3d), up to a limit (default 40), and
for each makes a project as a user would:

  corvantile project new P.corvantile
  corvantile apply import.json P.corvantile     (the STEP file, node 2)
  corvantile project measure P.corvantile --json
  corvantile project new / apply cut.json       (the import, a box, and a
                                                 subtract of the box from it)
  corvantile project export P.corvantile -o P.step
  corvantile project measure P.corvantile --json

The import meshes the STEP file's faces within its step tolerance (0.05 mm
unless --step-tolerance gives another), so a curved part's cut comes out a
little smaller than FreeCAD's exact one: each row also shows how far the
import's own volume is from FreeCAD's reading of the file.

The box is placed from the import's measured box: on even rows it takes the
half above the mid height in z, on odd rows the corner block above the mid
point in x and y (at full height); it overhangs the part by 1 mm elsewhere.
The exported STEP is read back by OpenCASCADE through the checker program of
the test build (corvantile_step_check); a freecadcmd script reads the same
STEP file, cuts the same box from it with Part and reports its volume and
whether its input and its cut are valid.

Prints one line per file and then the counts:
  export   valid with exit 0 or 2, refused (exit 1 with a message, nothing
           written), invalid with exit 0/2 (the fault this checks for), other
  compare  within 0.1 % of FreeCAD's cut (where FreeCAD's cut is valid),
           off by more, FreeCAD's cut invalid, failed, keeping all of its
           input or none of it
  measure  the written cut within 0.1 % of `project measure` of the same
           node, or off by more

  bench/step_cut_sample.py [--corvantile PATH] [--checker PATH] [--freecad PATH]
                           [--root DIR] [--every 150] [--limit 40] [--jobs 3]
                           [--timeout 600] [--step-tolerance MM] [--work DIR]
                           [--also FILE ...] [--keep] [--csv FILE]

FreeCAD comes from Debian (apt-get install freecad); it is used here only,
never by the tests.
"""

import argparse
import json
import os
import shutil
import subprocess
import tempfile

from holed_plate_compare import build_and_export, run_measured
from step_sample import check_step, print_counts, run_sample, write_csv

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

IMPORT_ID = 2
BOX_ID = 3
CUT_ID = 1
MARGIN = 1.0
TOLERANCE = 0.001  # relative volume difference that still agrees

FREECAD_SCRIPT = r'''
import os, Part, FreeCAD
shape = Part.read(os.environ["BENCH_IN"])
x, y, z, sx, sy, sz = (float(v) for v in os.environ["BENCH_BOX"].split(","))
box = Part.makeBox(sx, sy, sz, FreeCAD.Vector(x, y, z))
cut = shape.cut(box)
print("input_valid=%d input_solids=%d input_volume=%.17g" % (shape.isValid(), len(shape.Solids), shape.Volume))
print("cut_valid=%d cut_solids=%d cut_volume=%.17g" % (cut.isValid(), len(cut.Solids), cut.Volume))
print("\nfreecad_done")
'''


def measure(binary, project, env, timeout, node=None):
    """The `measure` object of one node of `project measure --json`, or None."""
    cmd = [binary, "project", "measure", project, "--json"] + ([str(node)] if node is not None else [])
    r = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=timeout)
    if r.returncode not in (0, 2):
        return None, (r.stderr.strip().splitlines() or ["exit %d" % r.returncode])[0]
    rows = json.loads(r.stdout)
    return (rows[0]["measure"], "") if rows else (None, "nothing measured")


def import_command(path, step_tolerance):
    command = {"op": "import", "id": IMPORT_ID, "file": path}
    if step_tolerance is not None:
        command["options"] = {"mesh_to_solid": {"step_tolerance": step_tolerance}}
    return command


def imported_box(binary, work, path, step_tolerance, env, timeout):
    """The measured box of the STEP file imported into a project of its own."""
    project = os.path.join(work, "import.corvantile")
    edits = os.path.join(work, "import.json")
    with open(edits, "w") as f:
        json.dump([import_command(path, step_tolerance)], f)
    if os.path.exists(project):
        os.remove(project)
    for cmd in ([binary, "project", "new", project, "--quiet"], [binary, "apply", edits, project, "--quiet"]):
        took, why, _ = run_measured(cmd, env, timeout)
        if took is None:
            return None, why
    return measure(binary, project, env, timeout, IMPORT_ID)


def cut_box(index, lo, hi):
    """(corner x, y, z, size x, y, z) of the box cut away on row `index`."""
    mid = [(a + b) / 2 for a, b in zip(lo, hi)]
    start = [c - MARGIN for c in lo]
    end = [c + MARGIN for c in hi]
    if index % 2 == 0:
        start[2] = mid[2]
    else:
        start[0], start[1] = mid[0], mid[1]
    return start + [e - s for s, e in zip(start, end)]


def cut_commands(path, step_tolerance, box):
    x, y, z, sx, sy, sz = box
    return [import_command(path, step_tolerance),
            {"op": "add_feature", "id": BOX_ID, "name": "Cutter", "feature": "primitive", "shape": "box",
             "size": [sx, sy, sz], "transform": {"translate": [x + sx / 2, y + sy / 2, z]}},
            {"op": "add_feature", "id": CUT_ID, "name": "Cut", "feature": "boolean", "combine": "subtract",
             "children": [IMPORT_ID, BOX_ID]}]


def freecad_cut(freecad, script, path, box, env, timeout):
    env_fc = dict(env, BENCH_IN=path, BENCH_BOX=",".join(repr(v) for v in box))
    try:
        r = subprocess.run([freecad, script], capture_output=True, text=True, env=env_fc, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"why": "timeout"}
    if "freecad_done" not in r.stdout.splitlines():
        return {"why": ((r.stderr or r.stdout).strip().splitlines() or ["failed"])[-1]}
    return dict(f.split("=", 1) for f in r.stdout.split() if "=" in f)


def one(args, script, index, path):
    work = os.path.join(args.work, "%02d" % index)
    done = os.path.join(work, "row.json")
    if args.keep and os.path.exists(done):
        # A kept run that was stopped goes on where it stopped.
        with open(done) as f:
            return json.load(f)
    row = cut_row(args, script, index, path, work)
    if args.keep:
        with open(done, "w") as f:
            json.dump(row, f)
    else:
        shutil.rmtree(work, ignore_errors=True)
    return row


def cut_row(args, script, index, path, work):
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, CORVANTILE_TELEMETRY="off")
    row = {"file": os.path.relpath(path, args.root), "kind": "top half" if index % 2 == 0 else "corner"}

    whole, why = imported_box(args.corvantile, work, path, args.step_tolerance, env, args.timeout)
    if whole is None:
        row.update(export="import failed", message=why, compare="-")
        return row
    row["input_volume"] = whole["volume_mm3"]
    box = cut_box(index, whole["min"], whole["max"])
    row["box"] = " ".join("%.4g" % v for v in box)

    took, why, _, step = build_and_export(args.corvantile, work, "cut", cut_commands(path, args.step_tolerance, box), env, args.timeout)
    row["message"] = why
    project = os.path.join(work, "cut.corvantile")
    if os.path.exists(step):
        fields = check_step(args.checker, step)
        valid = fields.get("valid") == "1" and int(fields.get("solids", "0")) > 0
        row["export_volume"] = fields.get("volume", "")
        row["export_solids"] = fields.get("solids", "")
        # Nothing is written when the export fails, so a file is an export that
        # ended with 0, or with 2 for warnings (which build_and_export reports
        # as the reason it stopped).
        row["export"] = "valid" if valid else "INVALID"
    else:
        row["export"] = "refused" if why else "other"
    if os.path.exists(project):
        cut, _ = measure(args.corvantile, project, env, args.timeout, CUT_ID)
        row["measure_volume"] = cut["volume_mm3"] if cut else ""

    theirs = freecad_cut(args.freecad, script, path, box, env, args.timeout) if args.freecad else {"why": "no freecad"}
    row["freecad_input_valid"] = theirs.get("input_valid", "")
    row["freecad_input_volume"] = theirs.get("input_volume", "")
    row["freecad_valid"] = theirs.get("cut_valid", "")
    row["freecad_volume"] = theirs.get("cut_volume", "")
    if "why" in theirs:
        row["compare"] = "freecad failed"
        row["message"] = (row["message"] + " | " if row["message"] else "") + "freecad: " + theirs["why"]
    elif theirs.get("cut_valid") != "1":
        row["compare"] = "freecad cut invalid"
    elif float(theirs["cut_volume"]) <= 0 or float(theirs["cut_volume"]) >= float(theirs["input_volume"]) * (1 - 1e-9):
        # The box always takes part of the part and leaves some, so a cut
        # that holds all of its input, or nothing, is FreeCAD's boolean
        # giving up without a word.
        row["compare"] = "freecad cut nothing"
    elif row["export"] != "valid":
        row["compare"] = "-"
    else:
        ref = float(theirs["cut_volume"])
        row["diff"] = (float(row["export_volume"]) - ref) / ref if ref else float("inf")
        row["compare"] = "within 0.1 %" if abs(row["diff"]) <= TOLERANCE else "OFF"
    return row


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--corvantile", default=os.path.join(ROOT, "build/release/src/cli/corvantile"))
    ap.add_argument("--checker", default=os.path.join(ROOT, "build/test/tests/corvantile_step_check"))
    ap.add_argument("--freecad", default=shutil.which("freecadcmd") or shutil.which("FreeCADCmd"))
    ap.add_argument("--root", default="/usr/share/kicad/3dmodels")
    ap.add_argument("--every", type=int, default=150)
    ap.add_argument("--limit", type=int, default=40)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--timeout", type=float, default=600)
    ap.add_argument("--work", default=None)
    ap.add_argument("--step-tolerance", type=float, default=None,
                    help="the import's options.mesh_to_solid.step_tolerance (mm; default: the option set's)")
    ap.add_argument("--also", nargs="*", default=[], metavar="FILE",
                    help="files (relative to --root) cut after the sample, e.g. parts the sample misses")
    ap.add_argument("--keep", action="store_true",
                    help="keep the projects and outputs under --work; a second run with the same --work "
                    "takes the rows already made")
    ap.add_argument("--csv", default=None, help="also write the rows to this file")
    args = ap.parse_args()
    args.work = args.work or tempfile.mkdtemp(prefix="corvantile-step-cuts-")
    os.makedirs(args.work, exist_ok=True)
    script = os.path.join(args.work, "cut.py")
    with open(script, "w") as f:
        f.write(FREECAD_SCRIPT)
    rows = run_sample(args, "corvantile-step-cuts-", lambda index, path: one(args, script, index, path))

    for row in rows:
        # The written cut against the project's own measure of it.
        ours, measured = row.get("export_volume"), row.get("measure_volume")
        if row["export"] == "valid" and ours and measured and float(measured):
            row["measure_diff"] = (float(ours) - float(measured)) / float(measured)
            row["against_measure"] = "within 0.1 %" if abs(row["measure_diff"]) <= TOLERANCE else "OFF"
        else:
            row["against_measure"] = "-"

    def number(row, key, fmt="%.6g"):
        return fmt % float(row[key]) if row.get(key) not in (None, "") else "-"

    for row in rows:
        diff = "%+.3f %%" % (100 * row["diff"]) if "diff" in row else "-"
        ours_in, theirs_in = row.get("input_volume"), row.get("freecad_input_volume")
        input_diff = "%+.3f %%" % (100 * (float(ours_in) - float(theirs_in)) / float(theirs_in)) \
            if ours_in and theirs_in and float(theirs_in) else "-"
        against = "%+.3f %%" % (100 * row["measure_diff"]) if "measure_diff" in row else "-"
        print("%-8s %-14s %9s  ours %s (measure %s, %s)  freecad %s (input %s, valid %s)  %s [%s]%s" % (
            row["export"], row["compare"], diff, number(row, "export_volume"), number(row, "measure_volume"), against,
            number(row, "freecad_volume"), input_diff, row.get("freecad_input_valid") or "-", row["file"],
            row["kind"], ("  -- " + row["message"]) if row.get("message") else ""))
    print_counts(rows, args, [("export", "export"), ("compared with FreeCAD's cut", "compare"),
                              ("compared with the project's own measure", "against_measure")])
    if args.csv:
        write_csv(args.csv, ["file", "kind", "box", "export", "export_solids", "export_volume", "measure_volume",
                             "input_volume", "freecad_input_valid", "freecad_input_volume", "freecad_valid",
                             "freecad_volume", "diff", "compare", "measure_diff", "against_measure", "message"], rows)

if __name__ == "__main__":
    main()
