#!/usr/bin/env bash
# Booleans of imported meshes, whole process against whole process: our
# program (`project new`, `apply` of a command file that imports both files
# with "view": "solidify" and adds the boolean feature, `project export
# --format stl`) beside a node process running the npm package manifold-3d
# (mesh_boolean_manifold.mjs) on the same binary STL files. The operands are
# two UV spheres of radius 10, the second moved by (4, 3, 2), for each
# segment count (segments steps around z, segments / 2 rings from pole to
# pole; 2 · segments · (rings − 1) triangles each), united, subtracted and
# intersected, and the first sphere minus a box of 12 mm spanning x and y
# from −6 to 6 and z from 0 to 12 (our box primitive; an STL box for
# manifold-3d). Wall time is the sum over our three commands, peak memory
# their largest (/usr/bin/time -v); volumes and closedness as admesh reads
# the written STL files.
#
#   bench/mesh_boolean_project_compare.sh [build/release/src/cli/corvantile] [segment counts...]
#
# Default counts: 101 317 1001. The manifold-3d columns stay empty when npm
# cannot install the package. TOOLS picks the tools (default "ours manifold").
set -uo pipefail
bin="$(realpath "${1:-build/release/src/cli/corvantile}")"
shift || true
counts=("$@")
[[ ${#counts[@]} -gt 0 ]] || counts=(101 317 1001)
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 "$here/uv_spheres.py" "$work" --box "${counts[@]}"

tools="${TOOLS:-ours manifold}"
source "$here/mesh_compare_common.sh"
# "parts/facets with an open edge/edges run backwards" as admesh finds
# them before any repair: 1/0/0 for one closed, consistently oriented part.
closed() {
  admesh "$1" 2>/dev/null | awk -F': *' '/Number of parts/ { split($2, w, " "); p = w[1] }
    /Total disconnected facets/ { split($2, w, " "); d = w[1] } /Backwards edges/ { b = $2 + 0 }
    END { printf "%d/%d/%d", p, d, b }'
}

# ours: three processes in one folder; prints "seconds peak-MB" summed and
# maximised, or the error line.
ours() {
  local dir="$1" cmd="$2"
  (cd "$dir" && rm -f p.corvantile out.stl &&
    /usr/bin/time -v "$bin" project new p.corvantile >/dev/null 2>new.time &&
    /usr/bin/time -v "$bin" apply "$cmd" p.corvantile >/dev/null 2>apply.time &&
    /usr/bin/time -v "$bin" project export p.corvantile --format stl -o out.stl >/dev/null 2>export.time)
  local status=$?
  local s=0 m=0
  for f in new apply export; do
    [[ -f "$dir/$f.time" ]] || continue
    read -r ws wm < <(usage "$dir/$f.time")
    s=$(awk -v a="$s" -v b="$ws" 'BEGIN { printf "%.2f", a + b }')
    m=$(awk -v a="$m" -v b="$wm" 'BEGIN { print (b > a ? b : a) }')
  done
  if [[ $status -ne 0 ]]; then
    echo "$s $m $(grep -h '^Error' "$dir"/*.time | head -1)"
  else
    echo "$s $m"
  fi
}

printf '%-9s %-9s %-9s | %8s %8s %12s %-7s | %8s %8s %12s | %7s %9s %s\n' segments triangles op \
  ours_s ours_MB ours_volume closed mf_s mf_MB mf_volume time_x volume_% note
for s in "${counts[@]}"; do
  a="$work/a$s.stl" b="$work/b$s.stl"
  n=$(python3 -c "import struct;print(struct.unpack('<I', open('$a','rb').read()[80:84])[0])")
  for op in union subtract intersect box; do
    dir="$work/run-$s-$op"
    mkdir -p "$dir"
    cp "$a" "$dir/a.stl"
    if [[ $op == box ]]; then
      second='{"op": "add_feature", "id": 2, "feature": "primitive", "shape": "box", "size": [12, 12, 12]}'
      feature='{"op": "add_feature", "id": 3, "feature": "boolean", "combine": "subtract", "children": [1, 2]}'
    else
      cp "$b" "$dir/b.stl"
      second='{"op": "import", "id": 2, "file": "b.stl", "view": "solidify"}'
      feature="{\"op\": \"add_feature\", \"id\": 3, \"feature\": \"boolean\", \"combine\": \"$op\", \"children\": [1, 2]}"
    fi
    printf '[{"op": "import", "id": 1, "file": "a.stl", "view": "solidify"},\n %s,\n %s]\n' "$second" "$feature" \
      >"$dir/c.json"
    o_s="" o_m="" o_v="" o_c="" note=""
    if want ours; then
      read -r o_s o_m note < <(ours "$dir" c.json)
      if [[ -f "$dir/out.stl" ]]; then o_v=$(volume "$dir/out.stl"); o_c=$(closed "$dir/out.stl"); fi
    fi
    m_s="" m_m="" m_v=""
    if [[ -n "$manifold" ]]; then
      mop=$op second_file="$b"
      [[ $op == subtract ]] && mop=difference
      [[ $op == intersect ]] && mop=intersection
      [[ $op == box ]] && mop=difference second_file="$work/box.stl"
      (cd "$work" && /usr/bin/time -v node "$manifold" "$a" "$second_file" "$mop" "$dir/mf.stl") \
        >"$dir/mf.txt" 2>"$dir/mf.time"
      read -r m_s m_m < <(usage "$dir/mf.time")
      m_v=$(volume "$dir/mf.stl")
    fi
    ratio="" dv=""
    if [[ -n "$o_s" && -n "$m_s" ]]; then ratio=$(awk -v a="$o_s" -v b="$m_s" 'BEGIN { if (b > 0) printf "%.2f", a / b }'); fi
    if [[ -n "$o_v" && -n "$m_v" ]]; then dv=$(awk -v a="$o_v" -v b="$m_v" 'BEGIN { if (b != 0) printf "%.4f", 100 * (a - b) / b }'); fi
    printf '%-9s %-9s %-9s | %8s %8s %12s %-7s | %8s %8s %12s | %7s %9s %s\n' "$s" "$n" "$op" \
      "$o_s" "$o_m" "$o_v" "$o_c" "$m_s" "$m_m" "$m_v" "$ratio" "$dv" "$note"
  done
done
