#!/usr/bin/env bash
# The service's memory between rendering passes, on a host with a few
# interfaces: this build and an earlier one side by side in the same run,
# each on its own copy of the same history.
#
#   bench/steady-memory.sh [BUILD_DIR]
#
# Builds velandra and velandra-history in Release (BUILD_DIR, by default
# build/bench-memory), writes a year of history for INTERFACES interfaces,
# starts both services with a short render period and samples, every
# quarter of a second for PASSES periods after the initial pass:
#   - VmRSS (the resident size that ps and top show), and Pss and the private anonymous
#     memory of /proc/PID/smaps_rollup (the heap, the stacks, the libraries'
#     data: what the allocator holds and gives back);
#   - their median (a pass of a few interfaces takes a small part of a
#     period, so the median is the memory between passes) and highest.
# Not part of ctest: it measures, it does not judge.
# Environment: INTERFACES (4), DAYS (365), RENDER (render period, 10s),
# PASSES (12), CPUS (a taskset list for both services), BASELINE (an earlier
# Release build tree, or a velandra binary, to run beside; without it only
# this build runs).
set -euo pipefail

source "$(dirname "$0")/lib.sh"
build=${1:-$bench_root/build/bench-memory}
interfaces=${INTERFACES:-4}
days=${DAYS:-365}
render=${RENDER:-10s}
render_s=${render%s}
passes=${PASSES:-12}
baseline=${BASELINE:-}
pin=()
[[ -n ${CPUS:-} ]] && pin=(taskset -c "$CPUS")

# A tree configured already (say, one with the benchmarks) is built as it is.
[[ -f $build/build.ninja ]] ||
  cmake -S "$bench_root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELANDRA_TESTS=OFF >/dev/null
cmake --build "$build" --target velandra velandra-history -j4 >/dev/null
old_bin=""
if [[ -n $baseline ]]; then
  old_bin=$baseline
  [[ -d $baseline ]] && old_bin=$baseline/src/velandra
  [[ -x $old_bin ]] || { echo "no hay velandra en $baseline" >&2; exit 1; }
fi
bench_workdir velandra-memory

bench_machine
echo "historial: $interfaces interfaces, $days días; renderizado cada $render, $passes periodos${CPUS:+; servicios en las CPU $CPUS}"
bench_history "$work/history" "$interfaces" "$days"

# Starts binary $2 as run $1 on a fresh copy of the history.
start() {
  local name=$1 bin=$2
  mkdir -p "$work/$name"
  cp -a "$work/history" "$work/$name/estado"
  "${pin[@]}" "$bin" -o "$work/$name/salida" -state "$work/$name/estado" -i 10s -t "$render" \
    2>"$work/$name/stderr.log" &
  echo $! >"$work/$name/pid"
  bench_track "$(cat "$work/$name/pid")"
}

runs=(nueva)
start nueva "$build/src/velandra"
if [[ -n $old_bin ]]; then
  runs+=(anterior)
  start anterior "$old_bin"
fi
for name in "${runs[@]}"; do
  bench_await_log "$work/$name/stderr.log" "gráficas iniciales generadas" 300 "$(cat "$work/$name/pid")"
done

# One line per sample and run: VmRSS, Pss and private anonymous memory in KiB.
samples=$((passes * render_s * 4))
for ((i = 0; i < samples; i++)); do
  for name in "${runs[@]}"; do
    pid=$(cat "$work/$name/pid")
    awk '/^Rss:/ { r = $2 } /^Pss:/ { p = $2 } /^Pss_Anon:/ { a = $2 } END { print r, p, a }' \
      "/proc/$pid/smaps_rollup" >>"$work/$name/mem.log"
  done
  sleep 0.25
done

# Median and highest of column $2 of file $1, in MiB.
figures() {
  sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { printf "mediana %.1f MiB, máxima %.1f MiB", v[int((NR + 1) / 2)] / 1024, v[NR] / 1024 }'
}
for name in "${runs[@]}"; do
  bin="$build/src/velandra"
  [[ $name == anterior ]] && bin=$old_bin
  echo "== $name ($bin), $(wc -l <"$work/$name/mem.log") muestras"
  echo "  VmRSS:             $(figures "$work/$name/mem.log" 1)"
  echo "  Pss:               $(figures "$work/$name/mem.log" 2)"
  echo "  anónima privada:   $(figures "$work/$name/mem.log" 3)"
done
echo "carga al final: $(uptime | sed 's/.*load average: //')"
