#!/usr/bin/env bash
# CPU time, wall time and peak resident memory of velandra-informe on a full
# history: a year for 50 interfaces, written by velandra-history through the
# real store.
#
#   bench/informe-report.sh [BUILD_DIR]
#   BASELINE=main~3 CPUS=0 bench/informe-report.sh     # beside an older revision
#
# Builds both tools in Release (BUILD_DIR, by default build/bench-informe),
# fills a fresh state directory, then runs each report RUNS times pinned to
# CPUS (taskset): every period of every interface (-p todo) in each format,
# and the per-interface lists (all days of one interface; all days of every
# interface as JSON). With BASELINE (a git revision), the same reports of that
# revision, built in a worktree of its own, run interleaved with these in the
# same run, on the same history.
#
# The peak resident set of each report is GNU time's (ru_maxrss of the report
# alone: it includes only GNU time's small image before the exec, which the
# "true" line shows); the CPU time is the shell's count of its children over
# all runs (the report, GNU time and taskset), per run. On a loaded machine the
# wall time mostly measures the wait for a CPU; the CPU time is the figure to
# compare. Not part of ctest: it measures, it does not judge.
# Environment: INTERFACES (50), DAYS (367), RUNS (20), CPUS (0), BASELINE.
set -euo pipefail

source "$(dirname "$0")/lib.sh"
root=$bench_root
build=${1:-$root/build/bench-informe}
interfaces=${INTERFACES:-50}
days=${DAYS:-367}
runs=${RUNS:-20}
cpus=${CPUS:-0}

command -v /usr/bin/time >/dev/null || { echo "hace falta GNU time (paquete time)" >&2; exit 1; }

bench_build "$build" Release velandra-informe velandra-history
bench_workdir velandra-informe-bench

binaries=("$build/tools/informe/velandra-informe")
names=("actual")
if [[ -n ${BASELINE:-} ]]; then
  git -C "$root" worktree add --detach "$work/base" "$BASELINE" >/dev/null 2>&1
  trap 'git -C "$root" worktree remove --force "$work/base" >/dev/null 2>&1 || true; bench_cleanup' EXIT
  # Built from its own sources: bench_build builds this checkout.
  cmake -S "$work/base" -B "$work/base/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVELANDRA_TESTS=OFF >/dev/null
  cmake --build "$work/base/build" --target velandra-informe -j8 >/dev/null
  binaries+=("$work/base/build/tools/informe/velandra-informe")
  names+=("$BASELINE")
fi

bench_machine
echo "CPU de las medidas: $cpus (taskset -c $cpus); $runs veces cada una"
echo "historial: $interfaces interfaces, $days días"
start=$(now)
bench_history "$work/estado" "$interfaces" "$days"
echo "  velandra-history: $(elapsed "$start" "$(now)") s," \
  "base $(du -sh "$work/estado/history.sqlite3" | cut -f1)"

if command -v sqlite3 >/dev/null; then
  echo "plan de la consulta principal (una por interfaz y nivel):"
  sqlite3 "file:$work/estado/history.sqlite3?mode=ro" \
    "EXPLAIN QUERY PLAN SELECT bucket,rx_bytes,tx_bytes,rx_secs,tx_secs,rx_max,tx_max FROM aggregates
     WHERE iface_id=1 AND level=1800 AND bucket>=0 AND bucket<2000000000 ORDER BY bucket" | sed 's/^/  /'
fi

# The children's CPU time in ms (user + system, to the ms) from the output of
# bash's times in file $1. The builtin must run in this shell, not in a
# command substitution, whose subshell has no children of its own yet.
children_cpu() {
  awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%.3f", (u[1] * 60 + u[2] + s[1] * 60 + s[2]) * 1000 }' "$1"
}

# Runs the command in $2... RUNS times; into file $1 one line of "wall_ms
# maxrss_kb" per run, then one of "cpu_ms" per run on average (GNU time counts
# CPU in hundredths of a second, too coarse for one short report).
measure() {
  local out=$1
  shift
  : >"$out.rss"
  : >"$out.wall"
  local before after t0 t1
  times >"$out.times"
  before=$(children_cpu "$out.times")
  for _ in $(seq 1 "$runs"); do
    t0=$(date +%s%N)
    /usr/bin/time -a -o "$out.rss" -f '%M' taskset -c "$cpus" "$@" >"$work/salida" 2>/dev/null ||
      { echo "falló: $*" >&2; exit 1; }
    t1=$(date +%s%N)
    echo $(((t1 - t0) / 1000)) >>"$out.wall"
  done
  times >"$out.times"
  after=$(children_cpu "$out.times")
  paste -d ' ' "$out.wall" "$out.rss" >"$out"
  awk -v a="$before" -v b="$after" -v n="$runs" 'BEGIN { printf "%.3f\n", (b - a) / n }' >"$out.cpu"
}

# Median wall in ms, CPU per run in ms, highest peak in MB, from measure()'s files.
summary() {
  awk -v cpu="$(cat "$1.cpu")" '{ w[NR] = $1 / 1000; if ($2 > m) m = $2 }
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j-1] > a[j]; j--) { t = a[j]; a[j] = a[j-1]; a[j-1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
    END { printf "CPU %6.1f ms por ejecución, pared mediana %6.1f ms, pico residente %5.1f MB", cpu, median(w, NR), m / 1024 }' "$1"
}

measure "$work/true.txt" true
echo "  true (piso de la medida): $(summary "$work/true.txt")"

cases=(
  "-p todo -f texto"
  "-p todo -f json"
  "-p todo -f csv"
  "-p todo -f openmetrics"
  "-p dias -if sim0"
  "-p dias -f json"
)
for c in "${cases[@]}"; do
  read -r -a args <<<"$c"
  for k in "${!binaries[@]}"; do
    measure "$work/m$k.txt" "${binaries[$k]}" -state "$work/estado" "${args[@]}"
    printf '  %-24s %-10s %s, salida %s KiB\n' "$c" "${names[$k]}" "$(summary "$work/m$k.txt")" \
      "$(($(stat -c %s "$work/salida") / 1024))"
  done
done
