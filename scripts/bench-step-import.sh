#!/usr/bin/env bash
# STEP → STL side by side with the modelling library's own command
# interpreter (Debian package occt-draw, with libocct-draw-dev for its
# plugins) and with FreeCAD's command line (package freecad); none of them
# is a build or CI dependency, and FreeCAD's side is left out when
# freecadcmd isn't installed:
#
#   apt-get install occt-draw libocct-draw-dev freecad
#   make && make bench && scripts/bench-step-import.sh [runs]
#
# Times reading, meshing and writing binary STL, best of `runs`: the
# interpreter's testreadstep / incmesh -parallel / writestl, FreeCAD's
# Part.read / MeshPart.meshFromShape / Mesh.write
# (bench/freecad_step_to_stl.py), both timed inside the process, against
# this program's STEP → STL path in process (bench/step_read_bench.cpp) and
# as the whole `corvantile convert part.step --format stl` process (when
# the release binary is built). All mesh at our defaults: 0.05 mm chord
# deviation, 0.5 rad between neighbouring edge segments (also incmesh's
# default angle). Prints the triangles each STL file holds and the load
# average the figures were taken under.
set -euo pipefail

runs=${1:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
bench=$root/build/bench/bench/step_read_bench
cli=$root/build/release/src/cli/corvantile
deflection=0.05 # mm, the default STEP tolerance
angle=0.5       # radians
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
freecad=$(command -v freecadcmd || command -v FreeCADCmd || true)
[[ -n $freecad ]] || echo "freecadcmd is not installed: FreeCAD's side is left out" >&2
[[ -x $cli ]] || echo "no release binary ($cli): run make for the convert timing" >&2

# Triangles in a binary STL file by its header, "?" when the size disagrees.
stl_triangles() {
  [[ -s $1 ]] || { echo "-"; return; }
  local n
  n=$(od -An -tu4 -j80 -N4 "$1" | tr -d ' ')
  if [[ $(stat -c %s "$1") -eq $((84 + 50 * n)) ]]; then echo "$n"; else echo "?"; fi
}
us_now() { echo $(($(date +%s%N) / 1000)); }

echo "load average:$(uptime | sed 's/.*load average://')"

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
  rm -f "$work/draw.stl" "$work/freecad.stl" "$work/corvantile.stl"
  cat >"$work/draw.tcl" <<EOF
pload MODELING DATAEXCHANGE
set best 1e9
for {set k 0} {\$k < $runs} {incr k} {
  set t0 [clock microseconds]
  testreadstep $part s
  incmesh s $deflection -parallel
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

  freecad_ms="not run" freecad_cpu=- freecad_read=- freecad_mesh=- freecad_write=-
  if [[ -n $freecad ]]; then
    out=$(BENCH_IN=$part BENCH_OUT=$work/freecad.stl BENCH_DEFLECTION=$deflection BENCH_ANGLE=$angle \
      BENCH_RUNS=$runs "$freecad" "$root/bench/freecad_step_to_stl.py" 2>&1 || true)
    line=$(grep -ao 'freecad_ms .*' <<<"$out" || true)
    if [[ -n $line ]]; then
      read -r _ freecad_ms _ freecad_cpu _ _ _ freecad_read _ freecad_mesh _ freecad_write <<<"$line"
    else
      freecad_ms=failed
      echo "FreeCAD: $(grep -a . <<<"$out" | tail -1)" >&2
    fi
  fi

  # The whole command, start-up and file writing included; 2 is success
  # with warnings.
  cli_ms="not run"
  if [[ -x $cli ]]; then
    for ((k = 0; k < runs; ++k)); do
      t0=$(us_now)
      status=0
      "$cli" convert "$part" --format stl -o "$work/corvantile.stl" --overwrite --quiet || status=$?
      t=$((($(us_now) - t0) / 1000))
      if ((status != 0 && status != 2)); then cli_ms="failed (exit $status)" && break; fi
      [[ $cli_ms == "not run" ]] || ((t < cli_ms)) && cli_ms=$t
    done
  fi

  with_ms() { if [[ $1 =~ ^[0-9.]+$ ]]; then echo "$1 ms"; else echo "$1"; fi; }
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else print "-" }'; }
  echo "$name: $(stat -c %s "$part") bytes, ${triangles} triangles"
  echo "  interpreter, read + mesh + binary STL: ${draw_ms} ms"
  if [[ $freecad_ms =~ ^[0-9.]+$ ]]; then
    echo "  FreeCAD, read + mesh + binary STL:     ${freecad_ms} ms (cpu ${freecad_cpu} ms;" \
      "read ${freecad_read}, mesh ${freecad_mesh}, write ${freecad_write})"
  else
    echo "  FreeCAD, read + mesh + binary STL:     ${freecad_ms}"
  fi
  echo "  corvantile, read + mesh:               ${read_ms} ms"
  echo "  corvantile, STEP → binary STL:         ${stl_ms} ms"
  echo "  corvantile convert, whole process:     $(with_ms "$cli_ms")"
  echo "  ratio corvantile / interpreter:        $(ratio "$stl_ms" "$draw_ms")"
  echo "  ratio corvantile / FreeCAD:            $(ratio "$stl_ms" "$freecad_ms")"
  echo "  ratio corvantile convert / FreeCAD:    $(ratio "$cli_ms" "$freecad_ms")"
  echo "  triangles written: interpreter $(stl_triangles "$work/draw.stl")," \
    "FreeCAD $(stl_triangles "$work/freecad.stl"), corvantile $(stl_triangles "$work/corvantile.stl")"
done
