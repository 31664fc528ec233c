#!/usr/bin/env bash
# The index of 2,000 interfaces with their figures against the index of the
# previous build, in the same run: both binaries on a copy of one history of
# 2,000 interfaces (two days each, velandra-history -n 2000 -days 2), pinned
# to the same CPUs (two by default), after their initial pass; then REQUESTS
# requests of "/" each, one every SPACING seconds (so that no answer is one
# kept from a request of the same second), and the server's CPU time (user +
# system, from /proc) over them less its CPU time over as long without
# requests, per request; the page's size; /estado.json's size and CPU time
# per request for the new binary.
#
#   OLD=/work/wt/baseline/build/release/src/velandra bench/web/index-figures.sh [BUILD_DIR]
#
# Environment: OLD (the previous binary; without it only the new one runs),
# CPUS (taskset list, "0,1"), REQUESTS (25), SPACING (1.1), HISTORY_CACHE
# (see lib.sh).
# Not part of ctest: it measures, it does not judge.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"

build=${1:-$bench_root/build/bench-fig}
[[ -x $build/src/velandra ]] || bench_build "$build" Release velandra velandra-history
cpus=${CPUS:-0,1}
requests=${REQUESTS:-25}
spacing=${SPACING:-1.1}

bench_workdir velandra-index-figures
bench_history "$work/historial" 2000 2
echo "historial: $(du -sh "$work/historial/history.sqlite3" | cut -f1); $(bench_machine)"

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# Binary $1, named $2: the CPU milliseconds per request of each path after it.
run() {
  local bin=$1 name=$2
  shift 2
  local dir="$work/run-$name"
  bench_run_dir "$dir" "$work/historial/history.sqlite3"
  local port
  port=$(bench_free_port)
  taskset -c "$cpus" "$bin" -o "$dir/salida" -state "$dir/estado" -i 10s -t 1h -s "$port" \
    -b 127.0.0.1 2>"$dir/stderr.log" &
  local pid=$!
  bench_track "$pid"
  bench_await_log "$dir/stderr.log" "gráficas iniciales generadas" 3000 "$pid"
  local hz
  hz=$(getconf CLK_TCK)
  local i0 i1
  i0=$(cpu_ticks "$pid")
  for _ in $(seq 1 "$requests"); do sleep "$spacing"; done
  i1=$(cpu_ticks "$pid")
  for path in "$@"; do
    local size
    size=$(curl -s -o /dev/null -w '%{size_download}' "http://127.0.0.1:$port$path")
    local t0 t1
    t0=$(cpu_ticks "$pid")
    for _ in $(seq 1 "$requests"); do
      sleep "$spacing"
      curl -s -o /dev/null "http://127.0.0.1:$port$path"
    done
    t1=$(cpu_ticks "$pid")
    awk -v n="$requests" -v a="$t0" -v b="$t1" -v idle="$((i1 - i0))" -v hz="$hz" -v s="$size" \
      -v who="$name" -v p="$path" \
      'BEGIN { printf "  %-4s %-13s %8d B  CPU %.2f ms por petición (%d peticiones; en reposo %.2f ms por intervalo)\n", who, p, s, (b - a - idle) * 1000 / hz / n, n, idle * 1000 / hz / n }'
  done
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  bench_untrack "$pid"
}

[[ -n ${OLD:-} ]] && run "$OLD" old /
run "$build/src/velandra" new / /estado.json
echo "CPU: $cpus; peticiones de una en una con curl, sin compresión"
