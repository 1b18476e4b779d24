#!/usr/bin/python3
"""STEP files nobody here wrote, converted to STEP and to STL.

Takes every Nth file (default 15th) of the sorted list of .step files under a
folder (default: Debian's kicad-packages3d, /usr/share/kicad/3dmodels), up to
a limit (default 400), and for each runs the release binary as a user would:

  corvantile convert F.step -o out.step --quiet
  corvantile convert F.step -o out.stl --quiet

Each STEP output is read back by OpenCASCADE through the checker program of
the test build (corvantile_step_check); each STL is checked for closure: every
edge, by its exact float coordinates, is run as often one way as the other
(so solids kept apart that touch along an edge still count as closed).

Prints one line per file and then the counts:
  STEP -> STEP   valid with exit 0, valid with exit 2 (warnings), refused
                 (exit 1 with a message, nothing written), invalid with exit
                 0/2 (the fault this checks for), other
  STEP -> STL    written, closed, refused

  bench/step_sample.py [--corvantile PATH] [--checker PATH] [--root DIR]
                       [--every 15] [--limit 400] [--jobs 3] [--timeout 300]
                       [--work DIR] [--csv FILE]
"""

import argparse
import collections
import concurrent.futures
import csv
import os
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def sample(root, every, limit):
    files = []
    for folder, _, names in os.walk(root):
        for name in names:
            if name.lower().endswith(".step"):
                files.append(os.path.join(folder, name))
    files.sort()
    return files[::every][:limit]


def run(cmd, timeout):
    env = dict(os.environ, CORVANTILE_TELEMETRY="off")
    try:
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, env=env)
    except subprocess.TimeoutExpired:
        return "timeout", ""
    message = next((line for line in r.stderr.splitlines() if line.strip()), "")
    return r.returncode, message


def check_step(checker, path):
    """OpenCASCADE's reading of a STEP file as a dict of the checker's fields."""
    r = subprocess.run([checker, path], capture_output=True, text=True)
    return dict(f.split("=", 1) for f in r.stdout.split() if "=" in f)


def stl_triangles(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) >= 84:
        n = struct.unpack_from("<I", data, 80)[0]
        if 84 + 50 * n == len(data):
            for i in range(n):
                v = struct.unpack_from("<9f", data, 84 + 50 * i + 12)
                yield (v[0:3], v[3:6], v[6:9])
            return
    vertices = []
    for line in data.decode("ascii", "replace").splitlines():
        parts = line.split()
        if parts and parts[0] == "vertex":
            vertices.append(tuple(float(x) for x in parts[1:4]))
            if len(vertices) == 3:
                yield tuple(vertices)
                vertices = []


def stl_closed(path):
    """Every edge run as often one way as the other, and at least one triangle."""
    runs = collections.Counter()
    count = 0
    for tri in stl_triangles(path):
        count += 1
        for k in range(3):
            runs[(tri[k], tri[(k + 1) % 3])] += 1
    if count == 0:
        return False
    return all(runs.get((b, a), 0) == n for (a, b), n in runs.items())


def one(args, index, path):
    work = os.path.join(args.work, "%04d" % index)
    os.makedirs(work, exist_ok=True)
    step = os.path.join(work, "out.step")
    stl = os.path.join(work, "out.stl")
    row = {"file": os.path.relpath(path, args.root)}

    code, message = run([args.corvantile, "convert", path, "-o", step, "--quiet", "--overwrite"], args.timeout)
    row["step_exit"] = code
    row["step_message"] = message
    if os.path.exists(step):
        fields = check_step(args.checker, step)
        valid = fields.get("valid") == "1" and int(fields.get("solids", "0")) > 0
        row["step_valid"] = 1 if valid else 0
        row["step_solids"] = fields.get("solids", "")
        row["step_volume"] = fields.get("volume", "")
    else:
        row["step_valid"] = ""
    if code in (0, 2) and row["step_valid"] == 1:
        row["step"] = "valid, exit %d" % code
    elif code == 1 and row["step_valid"] == "":
        row["step"] = "refused"
    elif code in (0, 2):
        row["step"] = "INVALID, exit %d" % code
    else:
        row["step"] = "other (exit %s)" % code

    code, message = run([args.corvantile, "convert", path, "-o", stl, "--quiet", "--overwrite"], args.timeout)
    row["stl_exit"] = code
    row["stl_message"] = message
    written = code in (0, 2) and os.path.exists(stl)
    row["stl"] = ("closed" if stl_closed(stl) else "open") if written else "refused (exit %s)" % code
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    return row


def run_sample(args, prefix, one_file):
    """Checks the programs, picks the sample and runs `one_file(index, path)`
    over it on `args.jobs` threads: the rows, in the sample's order."""
    for tool in (args.corvantile, args.checker):
        if not os.access(tool, os.X_OK):
            sys.exit("not found: %s" % tool)
    args.work = args.work or tempfile.mkdtemp(prefix=prefix)
    os.makedirs(args.work, exist_ok=True)
    files = sample(args.root, args.every, args.limit)
    # Files named on their own (relative to the root) join the sample after it.
    files += [os.path.join(args.root, name) for name in getattr(args, "also", None) or [] if
              os.path.join(args.root, name) not in files]
    if not files:
        sys.exit("no .step files under %s" % args.root)
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        return list(pool.map(lambda item: one_file(*item), enumerate(files)))


def print_counts(rows, args, columns):
    """The sample's size and, for each (title, key) of `columns`, how many
    rows hold each value."""
    print()
    print("files: %d (every %d of %s, sorted)" % (len(rows), args.every, args.root))
    for title, key in columns:
        print(title + ":")
        for kind, n in sorted(collections.Counter(r[key] for r in rows).items()):
            print("  %-20s %d" % (kind, n))


def write_csv(path, fields, rows):
    with open(path, "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=fields, restval="", extrasaction="ignore")
        writer.writeheader()
        for row in rows:
            writer.writerow(row)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--corvantile", default=os.path.join(ROOT, "build/release/src/cli/corvantile"))
    ap.add_argument("--checker", default=os.path.join(ROOT, "build/test/tests/corvantile_step_check"))
    ap.add_argument("--root", default="/usr/share/kicad/3dmodels")
    ap.add_argument("--every", type=int, default=15)
    ap.add_argument("--limit", type=int, default=400)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--timeout", type=float, default=300)
    ap.add_argument("--work", default=None)
    ap.add_argument("--keep", action="store_true", help="keep the outputs under --work")
    ap.add_argument("--csv", default=None, help="also write the rows to this file")
    args = ap.parse_args()
    rows = run_sample(args, "corvantile-step-sample-", lambda index, path: one(args, index, path))

    for row in rows:
        note = row["step_message"] if row["step"] != "valid, exit 0" else ""
        if not row["stl"].startswith("closed") and row["stl_message"]:
            note = (note + " | " if note else "") + "stl: " + row["stl_message"]
        print("%-18s %-14s %s%s" % (row["step"], row["stl"], row["file"], ("  -- " + note) if note else ""))
    print_counts(rows, args, [("STEP -> STEP", "step"), ("STEP -> STL", "stl")])
    if args.csv:
        write_csv(args.csv, ["file", "step", "step_exit", "step_valid", "step_solids", "step_volume",
                             "step_message", "stl", "stl_exit", "stl_message"], rows)


if __name__ == "__main__":
    main()
