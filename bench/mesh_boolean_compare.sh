#!/usr/bin/env bash
# Mesh booleans side by side: our library (through mesh_boolean_bench),
# OpenSCAD and the npm package manifold-3d, on the same binary STL files:
# two offset UV spheres of about 10^4, 10^5 and 10^6 triangles, union and
# difference. Wall time and peak memory of each whole process come from
# /usr/bin/time -v; the boolean alone is given where the tool reports it.
#
#   bench/mesh_boolean_compare.sh [build/bench/bench] [openscad timeout s]
#
# OpenSCAD runs are cut off after the timeout (default 1200 s); the
# manifold-3d rows are skipped when npm cannot install the package. TOOLS
# picks the tools (default "ours manifold openscad").
set -uo pipefail
bench_dir="${1:-build/bench/bench}"
timeout_s="${2:-1200}"
here="$(cd "$(dirname "$0")" && pwd)"
bench="$(cd "$bench_dir" && pwd)/mesh_boolean_bench"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Two UV spheres of radius 10, the second moved by (4, 3, 2).
python3 "$here/uv_spheres.py" "$work" 101 317 1001

tools="${TOOLS:-ours manifold openscad}"
source "$here/mesh_compare_common.sh"

printf '%-10s %-10s %-10s %10s %9s %12s %12s %s\n' tool op triangles wall_s peak_MB boolean_ms volume note
for s in 101 317 1001; do
  a="$work/a$s.stl" b="$work/b$s.stl"
  n=$(python3 -c "import struct;print(struct.unpack('<I', open('$a','rb').read()[80:84])[0])")
  for op in union difference; do
    filter=BM_StlFilesUnion; [[ $op == difference ]] && filter=BM_StlFilesDifference
    if want ours; then
      MESH_BOOLEAN_STL_A="$a" MESH_BOOLEAN_STL_B="$b" MESH_BOOLEAN_STL_OUT="$work/ours.stl" \
        /usr/bin/time -v "$bench" --benchmark_filter="^$filter/" >"$work/ours.txt" 2>"$work/ours.time"
      ms=$(awk -v f="$filter" '$1 ~ f { print $2 }' "$work/ours.txt")
      printf '%-10s %-10s %-10s %10s %9s %12s %12s\n' ours "$op" "$n" $(usage "$work/ours.time") "$ms" \
        "$(volume "$work/ours.stl")"
    fi

    if [[ -n "$manifold" ]]; then
      (cd "$work" && /usr/bin/time -v node "$manifold" "$a" "$b" "$op" "$work/mf.stl") >"$work/mf.txt" 2>"$work/mf.time"
      printf '%-10s %-10s %-10s %10s %9s %12s %12s\n' manifold "$op" "$n" $(usage "$work/mf.time") \
        "$(awk '{ print $2 }' "$work/mf.txt")" "$(volume "$work/mf.stl")"
    fi

    want openscad || continue
    printf '%s() { import("%s"); import("%s"); }\n' "$op" "$a" "$b" >"$work/x.scad"
    rm -f "$work/os.stl"
    /usr/bin/time -v timeout "$timeout_s" openscad -o "$work/os.stl" --export-format binstl "$work/x.scad" \
      >/dev/null 2>"$work/os.time"
    if [[ -s "$work/os.stl" ]]; then
      printf '%-10s %-10s %-10s %10s %9s %12s %12s\n' openscad "$op" "$n" $(usage "$work/os.time") - "$(volume "$work/os.stl")"
    else
      printf '%-10s %-10s %-10s %10s %9s %12s %12s %s\n' openscad "$op" "$n" $(usage "$work/os.time") - - "no result within ${timeout_s} s"
    fi
  done
done
