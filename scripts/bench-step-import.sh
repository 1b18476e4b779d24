#!/usr/bin/env bash
# STEP → STL side by side with the modelling library's own command
# interpreter (Debian package occt-draw, with libocct-draw-dev for its
# plugins; neither is a build or CI dependency):
#
#   apt-get install occt-draw libocct-draw-dev
#   make bench && scripts/bench-step-import.sh [runs]
#
# Times reading, meshing in parallel and writing binary STL: the
# interpreter's testreadstep / incmesh -parallel / writestl against this
# program's STEP → STL path (bench/step_read_bench.cpp), best of `runs`.
set -euo pipefail

runs=${1:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
bench=$root/build/bench/bench/step_read_bench
work=$root/build/bench/step_import
mkdir -p "$work"

if ! command -v occt-draw >/dev/null; then
  echo "occt-draw is not installed (apt-get install occt-draw libocct-draw-dev)" >&2
  exit 1
fi
if [[ ! -x $bench ]]; then
  echo "build the benchmarks first: make bench" >&2
  exit 1
fi

# Two parts of about 10^5 triangles at the 0.05 mm chord tolerance:
# "plate", one 300 × 300 × 20 mm plate with 30 × 30 holes of radius 3 (its
# top and bottom faces have 900 holes each: the mesher's work is mostly two
# faces), and "tiles", the same as 900 separate 10 × 10 × 20 blocks with one
# hole each (6300 faces to mesh in parallel).
make_part() {
  local name=$1 body=$2
  local part=$work/$name.step
  [[ -s $part ]] && return
  printf 'pload MODELING DATAEXCHANGE\n%s\nstepwrite a part %s\nexit\n' "$body" "$part" >"$work/make_$name.tcl"
  occt-draw -b -f "$work/make_$name.tcl" >/dev/null
}
make_part plate '
box plate 0 0 0 300 300 20
set holes {}
for {set i 0} {$i < 30} {incr i} {
  for {set j 0} {$j < 30} {incr j} {
    pcylinder c_${i}_$j 3 40
    ttranslate c_${i}_$j [expr 5 + 10 * $i] [expr 5 + 10 * $j] -10
    lappend holes c_${i}_$j
  }
}
eval compound $holes tools
bcut part plate tools'
make_part tiles '
set tiles {}
for {set i 0} {$i < 30} {incr i} {
  for {set j 0} {$j < 30} {incr j} {
    box b 0 0 0 10 10 20
    pcylinder c 3 40
    ttranslate c 5 5 -10
    bcut t_${i}_$j b c
    ttranslate t_${i}_$j [expr 10 * $i] [expr 10 * $j] 0
    lappend tiles t_${i}_$j
  }
}
eval compound $tiles part'

for name in plate tiles; do
  part=$work/$name.step
  cat >"$work/draw.tcl" <<EOF
pload MODELING DATAEXCHANGE
set best 1e9
for {set k 0} {\$k < $runs} {incr k} {
  set t0 [clock microseconds]
  testreadstep $part s
  incmesh s 0.05 -parallel
  writestl s $work/draw.stl
  set t [expr ([clock microseconds] - \$t0) / 1000.0]
  if {\$t < \$best} { set best \$t }
  unset s
}
puts "draw_ms \$best"
exit
EOF
  draw_ms=$(occt-draw -b -f "$work/draw.tcl" 2>/dev/null | awk '/^draw_ms/ {print $2}')
  ours=$(CORVANTILE_BENCH_STEP=$part "$bench" --benchmark_repetitions="$runs" --benchmark_format=csv 2>/dev/null)
  best() { echo "$ours" | awk -F, -v name="\"$1/real_time\"" '$1 == name {print $3}' | sort -g | head -1; }
  read_ms=$(best BM_ReadStepMesh)
  stl_ms=$(best BM_StepToBinaryStl)
  triangles=$(echo "$ours" | awk -F, '
    /^name,/ { for (i = 1; i <= NF; ++i) if ($i == "\"triangles\"") col = i }
    $1 == "\"BM_ReadStepMesh/real_time\"" && col { print $col; exit }')
  echo "$name: $(stat -c %s "$part") bytes, ${triangles} triangles"
  echo "  interpreter, read + mesh + binary STL: ${draw_ms} ms"
  echo "  corvantile, read + mesh:               ${read_ms} ms"
  echo "  corvantile, STEP → binary STL:         ${stl_ms} ms"
  awk -v a="$stl_ms" -v b="$draw_ms" 'BEGIN { printf "  ratio corvantile / interpreter:        %.2f\n", a / b }'
done
