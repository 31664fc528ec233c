#!/usr/bin/env bash
# A container host's year: 20 000 registered interfaces, of which 19 500 are
# veth ends that lived an hour to a day each and are gone, and 500 present with
# a full year (velandra-history -n 500 -efimeras 19500). The real binary is
# started on a copy of that history on each CPU set, and reports:
#   - the start: from the process's start to "velandra iniciado" (opening,
#     the check of the file, the registry),
#   - the first step and the initial pass: from "velandra iniciado" to
#     "gráficas iniciales generadas", and the process's CPU time until then,
#   - VmHWM at that moment, the images written,
#   - the index page: its size and the time to answer it (the best of three).
# First without options (every interface drawn), then with
# -x 'veth*' -ausente 24h. With OLD set to another velandra binary (say one
# built from an earlier commit), that binary runs the same cases first, in the
# same run, for comparison.
#
#   bench/container-host.sh [BUILD_DIR]
#
# Environment: CPUSETS (taskset lists, "0 0,1 all" by default), OLD (a binary),
# OLD_CPUSETS (the CPU sets for OLD, CPUSETS by default),
# HISTORY_CACHE (keeps the made history: it takes about ten minutes), WORK
# (where the copies go; a tmpfs such as /dev/shm keeps the disk out of it),
# CASES ("todo ctr" by default: without options, and with -x/-ausente).
# Not part of ctest: it measures, it does not judge.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

build=${1:-$bench_root/build/bench-ctr}
bench_build "$build" Release velandra velandra-history
ncpu=$(nproc)
cpusets=${CPUSETS:-"0 0,1 all"}
cases=${CASES:-"todo ctr"}

bench_workdir velandra-ctr
if [[ -n ${WORK:-} ]]; then
  rm -rf "$work"
  work=$(mktemp -d "$WORK/velandra-ctr-XXXXXX")
fi
bench_history "$work/historial" 500 365 -efimeras 19500
echo "historial: $(du -sh "$work/historial/history.sqlite3" | cut -f1); $(bench_machine)"

# utime + stime of a process, in seconds.
cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$1/stat"; }
hwm_of() { awk '/^VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }

# One start of binary $1 on CPU set $2 with the options after them.
run_case() {
  local bin=$1 cpus=$2
  shift 2
  local dir="$work/run"
  bench_run_dir "$dir" "$work/historial/history.sqlite3"
  local port
  port=$(bench_free_port)
  local pin=()
  [[ $cpus != all ]] && pin=(taskset -c "$cpus")
  local t0 t1 t2
  t0=$(now)
  "${pin[@]}" "$bin" -o "$dir/salida" -state "$dir/estado" -i 10s -t 1h -s "$port" "$@" \
    2>"$dir/stderr.log" &
  local pid=$!
  bench_track "$pid"
  bench_await_log "$dir/stderr.log" "velandra iniciado" 600 "$pid"
  t1=$(now)
  bench_await_log "$dir/stderr.log" "gráficas iniciales generadas" 3000 "$pid"
  t2=$(now)
  local cpu hwm images
  cpu=$(cpu_of "$pid")
  hwm=$(hwm_of "$pid")
  images=$(find "$dir/salida" -name '[!.]*.png' | wc -l)
  local best="" size=0
  for _ in 1 2 3; do
    read -r size t < <(curl -s -o /dev/null -w '%{size_download} %{time_total}\n' "http://127.0.0.1:$port/")
    if [[ -z $best ]] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  bench_untrack "$pid"
  printf '  CPU %-5s arranque %6s s | paso + pasada %7s s (CPU %7s s) | %5d imágenes | VmHWM %6s MiB | índice %7d B en %s s\n' \
    "$cpus" "$(elapsed "$t0" "$t1")" "$(elapsed "$t1" "$t2")" "$cpu" "$images" "$hwm" "$size" "$best"
}

for bin_name in ${OLD:+old} new; do
  if [[ $bin_name == old ]]; then bin=$OLD; else bin=$build/src/velandra; fi
  for c in $cases; do
    [[ $bin_name == old && $c == ctr ]] && continue  # the old binary has no -x
    if [[ $c == todo ]]; then
      echo "$bin_name ($bin), sin opciones: se dibujan las 20 000 interfaces"
      sets=$cpusets
      [[ $bin_name == old ]] && sets=${OLD_CPUSETS:-$cpusets}
      for cpus in $sets; do run_case "$bin" "$cpus"; done
    else
      echo "$bin_name ($bin), -x 'veth*' -ausente 24h"
      for cpus in $cpusets; do run_case "$bin" "$cpus" -x 'veth*' -ausente 24h; done
    fi
  done
done
echo "CPU usables: $ncpu"
