#!/usr/bin/env bash
# A project of 10^5 nodes (tests/doc/scale_fixtures.h: 47 MB of
# project.json) as whole processes: `project info`, an `apply` of one `set`
# and an `apply` of one `restore`, each saving to a file of its own. Prints
# each job's wall and CPU seconds and peak memory (GNU time), best and
# median of `runs`, and the load average they were taken under.
#
#   make release && make bench && bench/project_scale.sh [runs] [nodes]
#
# A second program (the release binary of another checkout, say) runs the
# same jobs beside it when OTHER names its corvantile-project.
set -euo pipefail

runs=${1:-5}
nodes=${2:-100000}
root=$(cd "$(dirname "$0")/.." && pwd)
make_project=$root/build/bench/bench/make_scale_project
cli=$root/build/release/src/cli/corvantile-project
work=$root/build/bench/project_scale
mkdir -p "$work"

for tool in "$make_project" "$cli"; do
  if [[ ! -x $tool ]]; then
    echo "build the release binary and the benchmarks first: make release bench" >&2
    exit 1
  fi
done
if [[ ! -x /usr/bin/time ]]; then
  echo "GNU time is needed (apt-get install time)" >&2
  exit 1
fi

project=$work/scale-$nodes.corvantile
[[ -f $project ]] || "$make_project" "$project" "$nodes"
echo "[{\"op\": \"set\", \"id\": $((nodes / 2)), \"path\": \"name\", \"value\": \"renamed\"}]" >"$work/set.json"
echo "[{\"op\": \"restore\", \"nodes\": [{\"id\": $((nodes + 1)), \"name\": \"Spare parts\", \"kind\": \"group\"}], \"positions\": [$((nodes / 2))]}]" >"$work/restore.json"

# Prints "wall cpu peak_kb" of `runs` runs of the command, best and median.
measure() {
  local samples=()
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" "$@" >/dev/null 2>&1
    read -r wall user sys peak <"$work/time.txt"
    samples+=("$wall $user $sys $peak")
  done
  printf '%s\n' "${samples[@]}" | awk -v n="$runs" '
    { w[NR] = $1; c[NR] = $2 + $3; m[NR] = $4 }
    function sort(a,   i, j, t) { for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j] < a[j-1]; j--) { t = a[j]; a[j] = a[j-1]; a[j-1] = t } }
    END { sort(w); sort(c); sort(m); mid = int((n + 1) / 2)
          printf "wall %.2f / %.2f s   cpu %.2f / %.2f s   peak %.0f / %.0f MB\n", w[1], w[mid], c[1], c[mid], m[1] / 1024, m[mid] / 1024 }'
}

run_jobs() {
  local program=$1 label=$2
  echo "$label: $program"
  printf '  %-8s ' info
  measure "$program" project info "$project"
  printf '  %-8s ' set
  measure "$program" apply "$work/set.json" "$project" -o "$work/set-out.corvantile" --overwrite
  printf '  %-8s ' restore
  measure "$program" apply "$work/restore.json" "$project" -o "$work/restore-out.corvantile" --overwrite
}

echo "project: $nodes nodes, $(stat -c %s "$project") bytes; (best / median of $runs runs)"
run_jobs "$cli" this
if [[ -n ${OTHER:-} ]]; then run_jobs "$OTHER" other; fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
