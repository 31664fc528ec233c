#!/usr/bin/env bash
# CPU time, wall time and peak resident memory of velandra-informe on a full
# history: a year for 50 interfaces, written by velandra-history through the
# real store; the same reports' bytes beside an older build's; and the peak
# memory of velandra-history itself.
#
#   bench/informe-report.sh [BUILD_DIR]
#   BASELINE=main~3 CPUS=0 bench/informe-report.sh     # beside an older revision
#   BASELINE_BUILD=/work/wt/baseline/build/release bench/informe-report.sh
#
# Builds both tools in Release (BUILD_DIR, by default build/bench-informe),
# fills a fresh state directory, then runs each report RUNS times pinned to
# CPUS (taskset): every period of every interface (-p todo) in each format,
# and the per-interface lists (all days and all months of one interface; all
# days of every interface as JSON). With BASELINE (a git revision), the same
# reports of that revision, built in a worktree of its own, run interleaved
# with these in the same run, on the same history; BASELINE_BUILD names a
# Release build tree of the older revision made already instead.
#
# Beside an older build, three checks of the same output, each at one frozen
# instant (libfaketime) so that "now" is the same for both:
#   - every period (-p) in every format (-f), of one interface and of all,
#     in several zones: the bytes must be equal;
#   - velandra-history's database for a small run (-n 20, with short-lived
#     interfaces), dumped and sorted: equal;
#   - the peak resident set of velandra-history at -n 50, 500 and 5000
#     (HISTORY_SIZES) over two days, each run cut at HISTORY_TIMEOUT seconds
#     (120): the peak of the older build comes within its first simulated day.
#
# The peak resident set of each report is GNU time's (ru_maxrss of the report
# alone: it includes only GNU time's small image before the exec, which the
# "true" line shows); the CPU time is the shell's count of its children over
# all runs (the report, GNU time and taskset), per run. On a loaded machine the
# wall time mostly measures the wait for a CPU; the CPU time is the figure to
# compare. Not part of ctest: it measures, it does not judge (a difference of
# bytes or of database is reported and ends the script with status 1).
# Environment: INTERFACES (50), DAYS (367), RUNS (20), CPUS (0), BASELINE,
# BASELINE_BUILD, HISTORY_SIZES ("50 500 5000"), HISTORY_TIMEOUT (120), JOBS (4).
set -euo pipefail

source "$(dirname "$0")/lib.sh"
root=$bench_root
build=${1:-$root/build/bench-informe}
interfaces=${INTERFACES:-50}
days=${DAYS:-367}
runs=${RUNS:-20}
cpus=${CPUS:-0}
jobs=${JOBS:-4}

command -v /usr/bin/time >/dev/null || { echo "hace falta GNU time (paquete time)" >&2; exit 1; }

bench_build "$build" Release velandra-informe velandra-history
bench_workdir velandra-informe-bench

binaries=("$build/tools/informe/velandra-informe")
names=("actual")
base_build=
if [[ -n ${BASELINE_BUILD:-} ]]; then
  base_build=$BASELINE_BUILD
  names+=("anterior")
elif [[ -n ${BASELINE:-} ]]; then
  git -C "$root" worktree add --detach "$work/base" "$BASELINE" >/dev/null 2>&1
  trap 'git -C "$root" worktree remove --force "$work/base" >/dev/null 2>&1 || true; bench_cleanup' EXIT
  # Built from its own sources: bench_build builds this checkout.
  cmake -S "$work/base" -B "$work/base/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVELANDRA_TESTS=OFF >/dev/null
  cmake --build "$work/base/build" --target velandra-informe velandra-history -j"$jobs" >/dev/null
  base_build=$work/base/build
  names+=("$BASELINE")
fi
[[ -n $base_build ]] && binaries+=("$base_build/tools/informe/velandra-informe")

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

# The report's own CPU time per run, without GNU time and taskset around it:
# perf's task-clock of the command alone, from its exec, RUNS runs on CPUS.
alone_cpu() {
  command -v perf >/dev/null || return 0
  local ms
  ms=$(taskset -c "$cpus" perf stat -r "$runs" -x, -e task-clock -- "$@" 2>&1 >/dev/null |
    awk -F, '$3 == "task-clock" { printf "%.2f", $1 }')
  [[ -n $ms ]] && echo "; sola (perf) $ms ms CPU"
}

measure "$work/true.txt" true
echo "  true (piso de la medida): $(summary "$work/true.txt")"

cases=(
  "-p todo -f texto"
  "-p todo -f json"
  "-p todo -f csv"
  "-p todo -f openmetrics"
  "-p dias -if sim0"
  "-p meses -if sim0"
  "-p dias -f json"
)
for c in "${cases[@]}"; do
  read -r -a args <<<"$c"
  for k in "${!binaries[@]}"; do
    measure "$work/m$k.txt" "${binaries[$k]}" -state "$work/estado" "${args[@]}"
    printf '  %-24s %-10s %s, salida %s KiB%s\n' "$c" "${names[$k]}" "$(summary "$work/m$k.txt")" \
      "$(($(stat -c %s "$work/salida") / 1024))" \
      "$(alone_cpu "${binaries[$k]}" -state "$work/estado" "${args[@]}")"
  done
done

[[ -n $base_build ]] || exit 0
libfaketime=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -1)
[[ -n $libfaketime ]] || { echo "sin libfaketime (paquete faketime): no se comparan las salidas" >&2; exit 0; }
status=0

# Runs a command with the wall clock stopped at $frozen. libfaketime itself,
# not the faketime wrapper, whose semaphore can clash between runs; the
# monotonic clock keeps running for SQLite's waits.
at_frozen() {
  LD_PRELOAD=$libfaketime FAKETIME="$frozen" DONT_FAKE_MONOTONIC=1 "$@"
}

# The same bytes from both reports at one frozen instant: every period in
# every format, of one interface and of all, in zones with and without DST,
# with an offset of 45 minutes, and with a billing day.
frozen=$(date -u '+%Y-%m-%d %H:%M:%S')
compared=0
differ=0
for tz in Europe/Madrid America/Santiago Asia/Kathmandu UTC; do
  for p in resumen horas dias meses facturacion anios top todo; do
    for f in texto json csv openmetrics; do
      for extra in "-if sim0" "" "-if sim0 -corte 15"; do
        read -r -a more <<<"$extra"
        TZ=$tz at_frozen "${binaries[0]}" -state "$work/estado" -p "$p" -f "$f" \
          "${more[@]}" >"$work/nueva" 2>&1 || true
        TZ=$tz at_frozen "${binaries[1]}" -state "$work/estado" -p "$p" -f "$f" \
          "${more[@]}" >"$work/vieja" 2>&1 || true
        compared=$((compared + 1))
        if ! cmp -s "$work/nueva" "$work/vieja"; then
          differ=$((differ + 1))
          echo "  DISTINTA: TZ=$tz -p $p -f $f $extra" >&2
          { diff "$work/vieja" "$work/nueva" || true; } | head -5 >&2
        fi
      done
    done
  done
done
echo "salidas comparadas con ${names[1]} a las $frozen UTC (libfaketime): $compared, distintas: $differ"
((differ == 0)) || status=1

history_new=$build/tools/history/velandra-history
history_old=$base_build/tools/history/velandra-history

# The same database from both generators: a small run at one frozen instant,
# dumped and sorted (the order of the rows on disk may differ).
at_frozen "$history_new" -state "$work/hist-nueva" -n 20 -days 5 -efimeras 10 >/dev/null
at_frozen "$history_old" -state "$work/hist-vieja" -n 20 -days 5 -efimeras 10 >/dev/null
for t in interfaces samples aggregates; do
  counts=""
  for d in hist-nueva hist-vieja; do
    counts+=" $(sqlite3 "$work/$d/history.sqlite3" "SELECT count(*) FROM $t")"
  done
  echo "  filas de $t (nueva, ${names[1]}):$counts"
done
dump_new=$(sqlite3 "$work/hist-nueva/history.sqlite3" .dump | sort | md5sum)
dump_old=$(sqlite3 "$work/hist-vieja/history.sqlite3" .dump | sort | md5sum)
if [[ $dump_new == "$dump_old" ]]; then
  echo "historial de velandra-history -n 20 -days 5 -efimeras 10: igual al de ${names[1]}"
else
  echo "historial de velandra-history -n 20 -days 5 -efimeras 10: DISTINTO del de ${names[1]}" >&2
  status=1
fi

# Peak memory of the generator: two days, so that the first is all one-minute
# spans, each run cut at HISTORY_TIMEOUT seconds.
limit=${HISTORY_TIMEOUT:-120}
for n in ${HISTORY_SIZES:-50 500 5000}; do
  for k in 0 1; do
    tool=$history_new
    [[ $k == 1 ]] && tool=$history_old
    rm -rf "$work/hist-rss"
    start=$(now)
    /usr/bin/time -o "$work/rss" -f '%M' timeout "$limit" taskset -c "$cpus" \
      "$tool" -state "$work/hist-rss" -n "$n" -days 2 >/dev/null 2>&1 || true
    took=$(elapsed "$start" "$(now)")
    note=""
    awk -v t="$took" -v l="$limit" 'BEGIN { exit !(t >= l) }' && note=" (cortado a los $limit s)"
    printf '  velandra-history -n %-5s %-10s pico residente %7.1f MB en %s s%s\n' "$n" \
      "$([[ $k == 0 ]] && echo actual || echo "${names[1]}")" \
      "$(tail -1 "$work/rss" | awk '{ printf "%.1f", $1 / 1024 }')" "$took" "$note"
  done
done
exit $status
