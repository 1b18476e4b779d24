#!/usr/bin/env bash
# Converts one binary STL of 10^6 triangles (a closed torus) into every mesh
# format, with corvantile's loader and writers (the mesh_convert benchmark)
# and with `assimp export`, and prints both times and their ratio.
#
#   bench/convert_vs_assimp.sh [STL]    (builds the benchmarks first: make bench)
#
# Without STL the torus is made by mesh_convert. assimp is timed as the best
# of three runs of the whole command; mesh_convert reports the mean of its
# repetitions inside one process, each reading the STL from disk and writing
# the output file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench=${BENCH_DIR:-$root/build/bench}/bench/mesh_convert
if [[ ! -x "$bench" ]]; then
  echo "no $bench: run make bench first" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stl=${1:-$work/torus.stl}

CORVANTILE_BENCH_STL="$stl" CORVANTILE_BENCH_OUT="$work/ours.out" "$bench" --benchmark_format=json --benchmark_out="$work/ours.json" \
  --benchmark_out_format=json >/dev/null

/usr/bin/python3 - "$stl" "$work" <<'PY'
import json, subprocess, sys, time
stl, work = sys.argv[1], sys.argv[2]
ours = {}
for b in json.load(open(f"{work}/ours.json"))["benchmarks"]:
    code = int(b["name"].split("format:")[1].split("/")[0])
    ours[code] = (b["real_time"] / 1000.0, b["MB"])
# Our format code, its name, assimp's export id and extension.
formats = [(1, "stl", "stlb", "stl"), (2, "stl-ascii", "stl", "stl"), (3, "3mf", "3mf", "3mf"),
           (4, "obj", "obj", "obj"), (5, "ply", "plyb", "ply"), (6, "gltf", "gltf2", "gltf"),
           (7, "glb", "glb2", "glb")]
print(f"{'format':10} {'corvantile s':>12} {'MB':>8} {'assimp s':>9} {'assimp/corvantile':>18}")
for code, name, assimp_id, ext in formats:
    best = None
    for _ in range(3):
        start = time.perf_counter()
        subprocess.run(["assimp", "export", stl, f"{work}/out.{ext}", f"-f{assimp_id}"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        t = time.perf_counter() - start
        best = t if best is None else min(best, t)
    mine, mb = ours[code]
    print(f"{name:10} {mine:12.3f} {mb:8.1f} {best:9.2f} {best / mine:17.1f}x")
PY
