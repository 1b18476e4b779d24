#!/usr/bin/env bash
# Runs a real conversion of a bundled example with the built binary: the DXF
# drawing examples/plate.dxf (a plate with an arched top and a hole) becomes a
# clean DXF sketch under build/demo/.
set -euo pipefail
bin="$1"
here="$(cd "$(dirname "$0")/.." && pwd)"
out="${DEMO_OUT:-$here/build/demo}"
mkdir -p "$out"
"$bin" --version
"$bin" convert "$here/examples/plate.dxf" -o "$out/plate.dxf" --overwrite
echo "demo: wrote $out/plate.dxf"
