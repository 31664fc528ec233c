#!/usr/bin/env bash
# Start-up time and resident memory of velandra on a full history: a year for
# 50 interfaces, written by velandra-history through the real store.
#
#   bench/startup-memory.sh [BUILD_DIR]
#
# Builds velandra and velandra-history in Release (BUILD_DIR, by default
# build/bench-startup), fills a fresh state directory, starts the service and
# reports:
#   - the time from the start of the process to "gráficas iniciales generadas",
#     and how much of it the opening's quick_check takes (timed apart with
#     SQLite's shell on the same file once the service has stopped; the file
#     is out of the page cache for both, as after a boot),
#   - VmRSS at its highest during the initial pass and during a pass of the
#     render loop, VmRSS between passes, and VmHWM at the end,
#   - the time from SIGTERM to the end of the process, which is mostly the
#     last pass (it has 20 s), and whether the log says that pass was cut.
# Not part of ctest: it takes a few minutes and measures, it does not judge.
# Environment: INTERFACES (50), DAYS (365), RENDER (render period, 60s),
# HISTORY_CACHE (a directory keeping made histories for the next runs),
# CPUS (a taskset list such as 0,1 to hold the service to those CPUs), OLD
# (another velandra binary, say one built from an earlier commit: it runs
# first on a copy of the same history, in the same run, for comparison).
set -euo pipefail

source "$(dirname "$0")/lib.sh"
build=${1:-$bench_root/build/bench-startup}
interfaces=${INTERFACES:-50}
days=${DAYS:-365}
render=${RENDER:-60s}
render_s=${render%s}

bench_build "$build" Release velandra velandra-history
bench_workdir velandra-bench
await_log() { bench_await_log "$work/stderr.log" "$1" "$2" "$pid"; }

bench_machine
echo "historial: $interfaces interfaces, $days días${CPUS:+; servicio en las CPU $CPUS}"
t0=$(now)
bench_history "$work/estado" "$interfaces" "$days"
t1=$(now)
echo "  historial listo: $(elapsed "$t0" "$t1") s, base $(du -sh "$work/estado" | cut -f1)"

# Puts file $1 on disk and out of the page cache, so that every start reads
# it as after a boot, whatever was copied or read before.
uncache() {
  sync "$1"
  python3 -c 'import os, sys; fd = os.open(sys.argv[1], os.O_RDONLY); os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)' "$1"
}

# One run of binary $1 on a fresh copy of the history.
run_one() {
  local bin=$1
  pin=()
  [[ -n ${CPUS:-} ]] && pin=(taskset -c "$CPUS")

  rm -rf "$work/run" "$work/salida"
  cp -a "$work/estado" "$work/run"
  uncache "$work/run/history.sqlite3"
  start=$(now)
  "${pin[@]}" "$bin" -o "$work/salida" -state "$work/run" -i 10s -t "$render" \
    2>"$work/stderr.log" &
  pid=$!
  bench_track "$pid"

  # VmRSS and VmHWM in KiB every 100 ms, each line stamped with the time.
  (
    while kill -0 "$pid" 2>/dev/null; do
      awk -v t="$(now)" '/^VmRSS/ { r = $2 } /^VmHWM/ { h = $2 } END { if (r) print t, r, h }' \
        "/proc/$pid/status" 2>/dev/null || true
      sleep 0.1
    done
  ) >"$work/mem.log" &
  sampler=$!
  bench_track "$sampler"

  await_log "velandra iniciado" 120
  started=$(now)
  await_log "gráficas iniciales generadas" 600
  drawn=$(now)
  # The render loop's first pass comes one period after it starts, and ends
  # when the images stop changing.
  sleep $((render_s + 2))
  loop_start=$(now)
  # Images only: temporaries come and go while the threads of a pass write.
  newest() {
    find "$work/salida" -name '[!.]*.png' -printf '%T@\n' 2>/dev/null | sort -n | tail -1 || true
  }
  last=$(newest)
  for _ in $(seq 1 600); do
    sleep 1
    current=$(newest)
    [[ $current == "$last" ]] && break
    last=$current
  done
  loop_end=$(now)
  kill -TERM "$pid"
  wait "$pid" || true
  stopped=$(now)
  wait "$sampler" 2>/dev/null || true

  images=$(find "$work/salida" -name '[!.]*.png' | wc -l)
  # Highest VmRSS in [from, to), in MiB.
  peak() { awk -v a="$1" -v b="$2" '$1 >= a && $1 < b && $2 > m { m = $2 } END { printf "%.1f", m / 1024 }' "$work/mem.log"; }
  # Median VmRSS in [from, to), in MiB.
  median() {
    awk -v a="$1" -v b="$2" '$1 >= a && $1 < b { print $2 }' "$work/mem.log" | sort -n |
      awk '{ v[NR] = $1 } END { if (NR) printf "%.1f", v[int((NR + 1) / 2)] / 1024 }'
  }
  # Highest VmHWM read before `to`, in MiB (a process on its way out reads lower).
  hwm() { awk -v b="$1" '$1 < b && $3 > m { m = $3 } END { printf "%.1f", m / 1024 }' "$work/mem.log"; }
  quiet_from=$(awk -v d="$drawn" 'BEGIN { printf "%.3f", d + 3 }')
  quiet_to=$(awk -v d="$drawn" -v r="$render_s" 'BEGIN { printf "%.3f", d + r - 3 }')

  echo "arranque ($images imágenes):"
  echo "  hasta \"velandra iniciado\": $(elapsed "$start" "$started") s"
  echo "  hasta \"gráficas iniciales generadas\": $(elapsed "$start" "$drawn") s"
  # The check of the whole file that the opening makes, alone: SQLite's own
  # shell on the same copy, out of the page cache as it was for the service.
  local qc0 qc1
  uncache "$work/run/history.sqlite3"
  qc0=$(now)
  "${pin[@]}" sqlite3 -readonly "$work/run/history.sqlite3" 'PRAGMA quick_check' >/dev/null
  qc1=$(now)
  echo "    de ello, quick_check (sqlite3 aparte, mismo fichero): $(elapsed "$qc0" "$qc1") s;" \
    "el resto: $(awk -v t="$(elapsed "$start" "$drawn")" -v q="$(elapsed "$qc0" "$qc1")" 'BEGIN { printf "%.2f", t - q }') s"
  echo "memoria residente:"
  echo "  VmRSS máximo en la pasada inicial: $(peak "$started" "$drawn") MiB"
  echo "  VmRSS entre pasadas (mediana): $(median "$quiet_from" "$quiet_to") MiB"
  echo "  VmRSS máximo en la pasada del bucle: $(peak "$quiet_to" "$loop_end") MiB"
  echo "  VmHWM tras la pasada inicial: $(hwm "$drawn") MiB"
  echo "  VmHWM al final: $(hwm "$(now)") MiB"
  echo "parada limpia:"
  echo "  de SIGTERM al final del proceso (casi todo, la última pasada): $(elapsed "$loop_end" "$stopped") s"
  if grep -qF "último renderizado incompleto" "$work/stderr.log"; then
    echo "  la última pasada se cortó:"
    grep -F "último renderizado incompleto" "$work/stderr.log"
  else
    echo "  la última pasada terminó entera (sin WARN \"último renderizado incompleto\")"
  fi
}

for which in ${OLD:+old} new; do
  bin=$build/src/velandra
  [[ $which == old ]] && bin=$OLD
  echo "== $which ($bin); carga: $(uptime | sed 's/.*load average: //')"
  run_one "$bin"
done
