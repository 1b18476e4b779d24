#!/usr/bin/env bash
# Extrudes one drawing of 10^4 closed paths (5000 rounded squares, each with a
# round hole) with corvantile, and the same SVG with OpenSCAD's
# linear_extrude when `openscad` is installed, and prints the wall times.
#
#   bash bench/extrude_compare.sh [path/to/corvantile]
set -euo pipefail

bin=${1:-build/release/src/cli/corvantile}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/drawing.svg" <<'PY'
import sys
out = ['<svg xmlns="http://www.w3.org/2000/svg" width="1000mm" height="500mm" viewBox="0 0 1000 500">']
for i in range(100):
    for j in range(50):
        x, y = 10 * i, 10 * j
        out.append(f'<path d="M{x+1} {y} H{x+7} A1 1 0 0 1 {x+8} {y+1} V{y+7} A1 1 0 0 1 {x+7} {y+8} '
                   f'H{x+1} A1 1 0 0 1 {x} {y+7} V{y+1} A1 1 0 0 1 {x+1} {y} Z"/>')
        out.append(f'<circle cx="{x+4}" cy="{y+4}" r="2"/>')
out.append('</svg>')
open(sys.argv[1], 'w').write('\n'.join(out))
PY

time_it() {
  local label=$1
  shift
  local start end
  start=$(date +%s.%N)
  local status=0
  "$@" >/dev/null 2>&1 || status=$?
  # 2: written with warnings (10^4 profiles are more than CAD sketches like)
  if ((status != 0 && status != 2)); then
    echo "$label: failed ($status)"
    return
  fi
  end=$(date +%s.%N)
  printf '%-40s %8.3f s\n' "$label" "$(echo "$end - $start" | bc -l)"
}

for fmt in stl step; do
  time_it "corvantile extrude --format $fmt" "$bin" extrude "$work/drawing.svg" --depth 2 --format "$fmt" \
    -o "$work/c.$fmt" --overwrite --quiet
done
if command -v openscad >/dev/null; then
  printf 'linear_extrude(height = 2) import("%s");\n' "$work/drawing.svg" >"$work/d.scad"
  time_it "openscad linear_extrude (STL)" openscad -o "$work/o.stl" "$work/d.scad"
else
  echo "openscad not installed: no comparison"
fi
