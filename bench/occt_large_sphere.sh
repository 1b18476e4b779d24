#!/usr/bin/env bash
# A sphere of about 200,000 triangles through solidify, faceted and merged, each
# STEP file read back by OpenCASCADE (the test build's checker program):
# the scale the test suite leaves out. Prints what the checker found and
# the times.
#
#   bash bench/occt_large_sphere.sh [path/to/corvantile] [path/to/corvantile_step_check]
set -euo pipefail

bin=${1:-build/release/src/cli/corvantile}
check=${2:-build/test/tests/corvantile_step_check}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 251 rings of 400 points from pole to pole: 199,200 triangles.
python3 - "$work/sphere.stl" <<'PY'
import math, struct, sys
rings, segs, r = 251, 400, 50.0
def p(i, j):
    t = math.pi * i / (rings - 1)
    f = 2 * math.pi * j / segs
    return (r * math.sin(t) * math.cos(f), r * math.sin(t) * math.sin(f), r * math.cos(t))
tris = []
for i in range(rings - 1):
    for j in range(segs):
        a, b, c, d = p(i, j), p(i + 1, j), p(i + 1, j + 1), p(i, j + 1)
        if i > 0: tris.append((a, b, d))
        if i < rings - 2: tris.append((b, c, d))
with open(sys.argv[1], 'wb') as f:
    f.write(b'\0' * 80 + struct.pack('<I', len(tris)))
    rec = struct.Struct('<12fH')
    for a, b, c in tris:
        f.write(rec.pack(0, 0, 0, *a, *b, *c, 0))
print(f"{len(tris)} triangles")
PY

for mode in faceted merged; do
  extra=()
  [ "$mode" = faceted ] && extra=(--no-merge-coplanar)
  start=$(date +%s.%N)
  "$bin" solidify "$work/sphere.stl" -o "$work/$mode.step" --quiet "${extra[@]}"
  mid=$(date +%s.%N)
  report=$("$check" "$work/$mode.step")
  end=$(date +%s.%N)
  echo "$mode: write $(echo "$mid - $start" | bc) s, OpenCASCADE read $(echo "$end - $mid" | bc) s: $report"
done
