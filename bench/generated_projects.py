#!/usr/bin/python3
"""Generated projects: the same outputs from run to run whatever the CPUs
and the memory, every STEP file valid, and (against another build) which
outputs changed and whether their solids did.

Makes COUNT projects from a seed: a 50 x 50 x 10 plate, tilted or not,
and one to four boolean features in a chain (each a union, subtraction or
intersection of the feature before it with a cylinder, cone, sphere, torus
or box at a random place and tilt). Each project is exported to STEP and to
STL and measured (`project measure --json`) twice: on every CPU, and on
three CPUs (taskset) with the allocator filling every block it hands out
and takes back and a longer environment; files, messages and exit statuses
must be alike byte for byte. Every STEP file is read back by OpenCASCADE's
checker (tests/corvantile_step_check of a test build): it must be read,
valid, closed, and hold at least one solid. With --reference, another
build's outputs are made too and compared: how many projects' STEP, STL
and measurements differ, and whether the volumes the checker reads back
from the STEP files agree (to 1e-6 relative).

  bench/generated_projects.py [--corvantile PATH] [--reference PATH]
                              [--checker PATH] [--count 300] [--seed 1]
                              [--jobs 2] [--work DIR]

Prints one line per project that fails a check, then the counts.
"""

import argparse
import concurrent.futures
import json
import os
import random
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KINDS = ["cylinder", "cone", "sphere", "torus", "box"]
OPS = ["union", "subtract", "intersect"]


def tool(rng, ident):
    """A primitive feature at a random place and tilt near the plate."""
    kind = rng.choice(KINDS)
    feature = {"op": "add_feature", "id": ident, "name": "Tool %d" % ident, "feature": "primitive",
               "shape": kind}
    if kind == "cylinder":
        feature.update(radius=round(rng.uniform(2, 12), 3), height=round(rng.uniform(5, 30), 3))
    elif kind == "cone":
        r = round(rng.uniform(3, 12), 3)
        feature.update(radius=r, top_radius=round(rng.uniform(0.5, r - 0.5), 3), height=round(rng.uniform(5, 25), 3))
    elif kind == "sphere":
        feature.update(radius=round(rng.uniform(3, 15), 3))
    elif kind == "torus":
        big = round(rng.uniform(5, 15), 3)
        feature.update(radius=big, tube=round(rng.uniform(1, big * 0.6), 3))
    else:
        feature.update(size=[round(rng.uniform(4, 30), 3) for _ in range(3)])
    tilt = [0, 0, 0] if rng.random() < 0.5 else [round(rng.uniform(-40, 40), 2) for _ in range(3)]
    feature["transform"] = {"translate": [round(rng.uniform(-5, 55), 3), round(rng.uniform(-5, 55), 3),
                                          round(rng.uniform(-8, 12), 3)], "rotate": tilt}
    return feature


def commands(seed):
    """The project's edits: the plate (node 2), then its chain of features."""
    rng = random.Random(seed)
    plate = {"op": "add_feature", "id": 2, "name": "Plate", "feature": "primitive", "shape": "box",
             "size": [50, 50, 10]}
    if rng.random() < 0.3:
        plate["transform"] = {"rotate": [round(rng.uniform(-20, 20), 2), round(rng.uniform(-20, 20), 2), 0]}
    out = [plate]
    last = 2
    for k in range(rng.randint(1, 4)):
        ident = 3 + 2 * k
        out.append(tool(rng, ident))
        out.append({"op": "add_feature", "id": ident + 1, "name": "Step %d" % (k + 1), "feature": "boolean",
                    "combine": rng.choice(OPS), "children": [last, ident]})
        last = ident + 1
    return out


def run(cmd, env, timeout=300):
    try:
        p = subprocess.run(cmd, env=env, capture_output=True, timeout=timeout)
        return p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired:
        return "timeout", b"", b""


def outputs(binary, project, out_dir, env, prefix):
    """Every output of one program on the project: (name, exit, bytes) rows."""
    rows = []
    for fmt in ("step", "stl"):
        path = os.path.join(out_dir, "%s.%s" % (prefix, fmt))
        if os.path.exists(path):
            os.remove(path)
        code, _, err = run(prefix_cmd(env) + [binary, "project", "export", project, "-o", path, "--quiet"], env)
        data = open(path, "rb").read() if os.path.exists(path) else b""
        rows.append((fmt, code, err, data, path))
    code, out, err = run(prefix_cmd(env) + [binary, "project", "measure", project, "--json"], env)
    rows.append(("measure", code, err, out, None))
    return rows


def prefix_cmd(env):
    return ["taskset", "-c", env["BENCH_CPUS"]] if env.get("BENCH_CPUS") else []


def checked(checker, path):
    """The checker's findings on a STEP file, as a dict of its fields."""
    code, out, _ = run([checker, path], dict(os.environ))
    if code != 0:
        return {}
    return dict(re.findall(r"(\w+)=(\S+)", out.decode()))


def one(args, seed):
    """The failures of project `seed` and what differs from the reference."""
    work = os.path.join(args.work, "p%d" % seed)
    os.makedirs(work, exist_ok=True)
    project = os.path.join(work, "project.corvantile")
    edits = os.path.join(work, "edits.json")
    with open(edits, "w") as f:
        json.dump(commands(seed), f)
    base = dict(os.environ, CORVANTILE_TELEMETRY="off")
    if os.path.exists(project):
        os.remove(project)
    for cmd in ([args.corvantile, "project", "new", project, "--quiet"],
                [args.corvantile, "apply", edits, project, "--quiet"]):
        code, _, err = run(cmd, base)
        if code != 0:
            return seed, ["setup failed: %s" % err.decode(errors="replace").strip()], {}
    other = dict(base, BENCH_CPUS="0-2", GLIBC_TUNABLES="glibc.malloc.perturb=165", BENCH_PAD="x" * 4000)
    a = outputs(args.corvantile, project, work, base, "a")
    b = outputs(args.corvantile, project, work, other, "b")
    problems = []
    for ra, rb in zip(a, b):
        if ra[1:4] != rb[1:4]:
            problems.append("%s differs between runs" % ra[0])
    step = a[0]
    if step[1] == 0:
        found = checked(args.checker, step[4])
        if not (found.get("read") == "1" and found.get("valid") == "1" and found.get("free_edges") == "0"
                and int(found.get("solids", "0")) >= 1):
            problems.append("STEP read back: %s" % " ".join("%s=%s" % kv for kv in sorted(found.items())))
    changed = {}
    if args.reference:
        r = outputs(args.reference, project, work, base, "r")
        for ra, rr in zip(a, r):
            if ra[1:4] != rr[1:4]:
                changed[ra[0]] = True
        if step[1] == 0 and r[0][1] == 0 and changed.get("step"):
            mine = float(checked(args.checker, step[4]).get("volume", "nan"))
            theirs = float(checked(args.checker, r[0][4]).get("volume", "nan"))
            if not (abs(mine - theirs) <= 1e-6 * max(abs(theirs), 1.0)):
                problems.append("STEP volume %.17g, the reference's %.17g" % (mine, theirs))
        if step[1] != r[0][1]:
            problems.append("STEP exit %s, the reference's %s" % (step[1], r[0][1]))
    return seed, problems, changed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--corvantile", default=os.path.join(ROOT, "build/release/src/cli/corvantile"))
    ap.add_argument("--reference", default=None)
    ap.add_argument("--checker", default=os.path.join(ROOT, "build/test/tests/corvantile_step_check"))
    ap.add_argument("--count", type=int, default=300)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--work", default=None)
    args = ap.parse_args()
    args.work = args.work or tempfile.mkdtemp(prefix="corvantile-generated-")
    failed = 0
    refused = 0
    changed = {"step": 0, "stl": 0, "measure": 0}
    seeds = range(args.seed, args.seed + args.count)
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for seed, problems, diff in pool.map(lambda s: one(args, s), seeds):
            for name in diff:
                changed[name] += 1
            if problems:
                failed += 1
                for p in problems:
                    print("project %d: %s" % (seed, p), flush=True)
    for seed in seeds:
        step = os.path.join(args.work, "p%d" % seed, "a.step")
        if not os.path.exists(step):
            refused += 1
    print("%d projects (seeds %d..%d), %d failing a check, %d without a STEP file (refused alike by both runs)"
          % (args.count, args.seed, args.seed + args.count - 1, failed, refused))
    if args.reference:
        print("against the reference: STEP differs in %d, STL in %d, measure in %d"
              % (changed["step"], changed["stl"], changed["measure"]))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
