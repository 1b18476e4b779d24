#!/usr/bin/env bash
# Runs a real conversion of a bundled example with the built binary: the SVG
# logo examples/logo.svg (a tag with a rounded end, a ring hole and a slot)
# becomes a DXF sketch under build/demo/.
set -euo pipefail
bin="$1"
here="$(cd "$(dirname "$0")/.." && pwd)"
out="${DEMO_OUT:-$here/build/demo}"
mkdir -p "$out"
"$bin" --version
"$bin" convert "$here/examples/logo.svg" -o "$out/logo.dxf" --overwrite
echo "demo: wrote $out/logo.dxf"
