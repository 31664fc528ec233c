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
# make their files (its file system is printed, with whether it keeps a
# journal: syncing costs nothing on tmpfs, and ext4 without a journal searches
# longer for a free inode). At the end, per benchmark and binary, the mean
# time on each CPU set against the first set's (how many times faster), and
# the CPU per image (a cpu_ms_por_imagen counter) against the first set's.
# Not part of ctest: it measures, it does not judge.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

old=$1
new=$2
shift 2
rounds=${ROUNDS:-2}
cpusets=${CPUSETS:-"0 0,1 all"}
tmp=${TMPDIR:-/tmp}

# "ext4, con diario" or "ext4, sin diario" where the kernel says, else the type alone.
file_system() {
  local type dev
  read -r dev type < <(df -T "$1" | awk 'NR==2 {print $1, $2}')
  local sys=/sys/fs/$type/$(basename "$dev")/journal_task
  if [[ $type == ext4 && -r $sys ]]; then
    [[ $(cat "$sys") == "<none>" ]] && echo "$type, sin diario" || echo "$type, con diario"
  else
    echo "$type"
  fi
}

bench_machine
echo "ficheros en $tmp, sistema de ficheros $(file_system "$tmp")"
lines=$(mktemp)
trap 'rm -f "$lines"' EXIT
for ((r = 1; r <= rounds; r++)); do
  for set in $cpusets; do
    for which in old new; do
      bin=$old
      [[ $which == new ]] && bin=$new
      pin=()
      [[ $set != all ]] && pin=(taskset -c "$set")
      echo "== ronda $r, cpus $set, $which; carga: $(uptime | sed 's/.*load average: //')"
      "${pin[@]}" "$bin" --benchmark_format=console "$@" 2>&1 | grep -E '^BM_|^---|Benchmark' |
        tee >(grep '^BM_' | sed "s|^|$set $which |" >>"$lines") || true
    done
  done
done
sleep 0.2  # the last tee's reader
echo "== resumen (media de $rounds rondas; veces: tiempo en cpus ${cpusets%% *} / tiempo en el conjunto)"
awk -v first="${cpusets%% *}" '
  function seconds(v, unit) {
    return unit == "ns" ? v * 1e-9 : unit == "us" ? v * 1e-6 : unit == "ms" ? v * 1e-3 : v
  }
  {
    key = $3 " " $2
    t = seconds($4, $5)
    time[key, $1] += t; runs[key, $1]++
    for (i = 6; i <= NF; i++) if ($i ~ /^cpu_ms_por_imagen=/) {
      split($i, kv, "="); cpu[key, $1] += kv[2]; cpuRuns[key, $1]++
    }
    if (!(key in seen)) { seen[key] = 1; order[++n] = key }
    if (!($1 in setSeen)) { setSeen[$1] = 1; sets[++m] = $1 }
  }
  END {
    for (k = 1; k <= n; k++) {
      key = order[k]
      if (!runs[key, first]) continue
      base = time[key, first] / runs[key, first]
      for (s = 1; s <= m; s++) {
        set = sets[s]
        if (set == first || !runs[key, set]) continue
        mean = time[key, set] / runs[key, set]
        line = sprintf("%s cpus %s: %.3f s frente a %.3f s, %.1f veces", key, set, mean, base, base / mean)
        if (cpuRuns[key, first] && cpuRuns[key, set]) {
          c0 = cpu[key, first] / cpuRuns[key, first]; c = cpu[key, set] / cpuRuns[key, set]
          line = line sprintf("; cpu por imagen %.2f ms frente a %.2f (%+.0f %%)", c, c0, 100 * (c / c0 - 1))
        }
        print line
      }
    }
  }' "$lines"
