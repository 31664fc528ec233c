#!/usr/bin/env bash
# Two builds of one benchmark binary side by side, on one CPU, on two and on
# all, in the same run: each round runs the old binary then the new one on
# each CPU set, so that both see the same load.
#
#   bench/compare-cpus.sh OLD_BINARY NEW_BINARY [benchmark options...]
#   bench/compare-cpus.sh old/bench_service build/bench/bench/service/bench_service \
#     --benchmark_filter='BM_RenderPass/500'
#
# Environment: ROUNDS (2); CPUSETS ("0 0,1 all"); TMPDIR, where the benchmarks
# make their files (its file system is printed: syncing costs nothing on tmpfs).
# Not part of ctest: it measures, it does not judge.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

old=$1
new=$2
shift 2
rounds=${ROUNDS:-2}
cpusets=${CPUSETS:-"0 0,1 all"}
tmp=${TMPDIR:-/tmp}

bench_machine
echo "ficheros en $tmp, sistema de ficheros $(df -T "$tmp" | awk 'NR==2 {print $2}')"
for ((r = 1; r <= rounds; r++)); do
  for set in $cpusets; do
    for which in old new; do
      bin=$old
      [[ $which == new ]] && bin=$new
      pin=()
      [[ $set != all ]] && pin=(taskset -c "$set")
      echo "== ronda $r, cpus $set, $which; carga: $(uptime | sed 's/.*load average: //')"
      "${pin[@]}" "$bin" --benchmark_format=console "$@" 2>&1 | grep -E '^BM_|^---|Benchmark' || true
    done
  done
done
