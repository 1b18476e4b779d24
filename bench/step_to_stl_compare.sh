#!/usr/bin/env bash
# STEP → STL of a small part, whole process against whole process: this
# program's `convert` (the file read and meshed in its helper process) and
# OpenCASCADE's own converter (bench/occt_peer/step_to_stl.cpp, built as
# occt_step_to_stl with the benchmarks), timed by hyperfine (Debian package
# hyperfine; used here only), with the peak resident memory of each.
#
#   bash bench/step_to_stl_compare.sh [part.step] [runs]
#
# Without a file, the part is a 20 × 20 × 10 mm block with a round through
# hole that this program makes and exports itself.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cli=${CORVANTILE:-$root/build/release/src/cli/corvantile}
peer=${OCCT_PEER:-$root/build/release/bench/occt_step_to_stl}
[[ -x $peer ]] || peer=$root/build/bench/bench/occt_step_to_stl
runs=${2:-100}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export CORVANTILE_TELEMETRY=off

part=${1:-}
if [[ -z $part ]]; then
  cat >"$work/block.json" <<'JSON'
[{"op": "add_feature", "id": 2, "feature": "primitive", "shape": "box", "size": [20, 20, 10]},
 {"op": "add_feature", "id": 3, "feature": "primitive", "shape": "cylinder", "radius": 4, "height": 20,
  "transform": {"translate": [0, 0, -5]}},
 {"op": "add_feature", "id": 1, "feature": "boolean", "combine": "subtract", "children": [2, 3]}]
JSON
  "$cli" project new "$work/block.corvantile" --quiet
  "$cli" apply "$work/block.json" "$work/block.corvantile" --quiet
  "$cli" project export "$work/block.corvantile" -o "$work/block.step" --quiet
  part=$work/block.step
fi

peak_mb() {
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1 | awk '{printf "%.0f", $1 / 1024}'
}
echo "load average:$(uptime | sed 's/.*load average://')"
hyperfine -N -w 5 -r "$runs" \
  -n corvantile "$cli convert $part -o $work/ours.stl --overwrite --quiet" \
  -n occt "$peer $part $work/theirs.stl"
# The program's figure is its largest process, the helper included (the
# usage of a process counts its waited-for children).
echo "peak memory: corvantile $(peak_mb "$cli" convert "$part" -o "$work/ours.stl" --overwrite --quiet) MB," \
  "occt $(peak_mb "$peer" "$part" "$work/theirs.stl") MB"
