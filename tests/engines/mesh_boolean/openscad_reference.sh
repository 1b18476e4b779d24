#!/usr/bin/env bash
# Reference volumes for the mesh-boolean robustness table, computed by
# OpenSCAD's exact polyhedra on the same operand meshes.
#
#   tests/engines/mesh_boolean/openscad_reference.sh build/test/tests/corvantile_mesh_boolean_tests
#
# Writes the operand pairs through the test program, runs union, difference
# and intersection of each pair in OpenSCAD (binary STL keeps float
# precision; its ASCII STL keeps only six digits), reads the volume back with
# admesh and prints the rows of the test's reference table. An empty result
# prints 0; a result OpenSCAD could not export prints nan.
set -euo pipefail
tests="${1:?test program}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
CORVANTILE_MESH_BOOLEAN_DUMP="$work" "$tests" --gtest_also_run_disabled_tests \
  --gtest_filter='MeshBooleanTable.DISABLED_WriteOperands' >/dev/null
volume() {
  local scad="$1" out="$work/out.stl"
  rm -f "$out"
  local log
  if ! log="$(openscad -o "$out" --export-format binstl "$scad" 2>&1)" || [[ ! -s "$out" ]]; then
    # OpenSCAD refuses to export an empty top-level object.
    if grep -q -i "empty" <<<"$log"; then echo 0; else echo nan; fi
    return
  fi
  # A binary STL of no triangles is its 84-byte header alone.
  if [[ "$(stat -c %s "$out")" == 84 ]]; then echo 0; return; fi
  admesh "$out" | sed -n 's/.*Volume *: *\([-0-9.e+]*\).*/\1/p'
}
for a in "$work"/*_a.stl; do
  name="$(basename "$a" _a.stl)"
  b="$work/${name}_b.stl"
  vols=()
  for op in union difference intersection; do
    printf '%s() { import("%s"); import("%s"); }\n' "$op" "$a" "$b" >"$work/$op.scad"
    vols+=("$(volume "$work/$op.scad")")
  done
  printf '    {"%s", %s, %s, %s},\n' "$name" "${vols[0]}" "${vols[1]}" "${vols[2]}"
done
