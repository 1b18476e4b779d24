# Shared by the mesh-boolean comparison scripts (sourced): manifold-3d from
# the npm registry into $work when the tools asked for include it, and the
# readings of a /usr/bin/time -v log and of an STL file.
want() { [[ " $tools " == *" $1 "* ]]; }
manifold=""
if want manifold && (cd "$work" && npm install --silent --no-audit --no-fund manifold-3d >/dev/null 2>&1); then
  cp "$here/mesh_boolean_manifold.mjs" "$work/"
  manifold="$work/mesh_boolean_manifold.mjs"
fi

# "seconds peak-MB" of a /usr/bin/time -v log.
usage() {
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i] }
              /Maximum resident set size/ { m = $2 / 1024 } END { printf "%.2f %.0f", s, m }' "$1"
}
volume() { admesh "$1" 2>/dev/null | sed -n 's/.*Volume *: *\([-0-9.e+]*\).*/\1/p'; }
