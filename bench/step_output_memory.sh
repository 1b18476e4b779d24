#!/usr/bin/env bash
# Writes a faceted STEP file of a closed torus of 10^6 triangles (about
# 1 GB of text) and prints the run's peak memory and wall time. The text
# goes out while it is produced, so the peak stays far below the file's size.
#
#   bash bench/step_output_memory.sh [path/to/corvantile]
set -euo pipefail

bin=${1:-build/release/src/cli/corvantile}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 1000 rings of 500 sides, two triangles per quad, wound outward.
python3 - "$work/torus.stl" <<'PY'
import math, struct, sys
rings, sides, big, small = 1000, 500, 60.0, 20.0
pts = []
for i in range(rings):
    u = 2 * math.pi * i / rings
    for j in range(sides):
        v = 2 * math.pi * j / sides
        r = big + small * math.cos(v)
        pts.append((r * math.cos(u), r * math.sin(u), small * math.sin(v)))
with open(sys.argv[1], 'wb') as f:
    f.write(b'\0' * 80 + struct.pack('<I', 2 * rings * sides))
    rec = struct.Struct('<12fH')
    for i in range(rings):
        for j in range(sides):
            a = pts[i * sides + j]
            b = pts[((i + 1) % rings) * sides + j]
            c = pts[((i + 1) % rings) * sides + (j + 1) % sides]
            d = pts[i * sides + (j + 1) % sides]
            f.write(rec.pack(0, 0, 0, *a, *b, *c, 0))
            f.write(rec.pack(0, 0, 0, *a, *c, *d, 0))
PY

/usr/bin/time -v "$bin" solidify "$work/torus.stl" -o "$work/t.step" --no-merge-coplanar --quiet 2> "$work/time.txt"
ls -l "$work/t.step" | awk '{printf "STEP file: %d bytes\n", $5}'
grep -E "Maximum resident set size|Elapsed \(wall clock\)" "$work/time.txt"
