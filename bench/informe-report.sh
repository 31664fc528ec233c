#!/usr/bin/env bash
# Wall time and resident memory of velandra-informe on a full history: a year
# for 50 interfaces, written by velandra-history through the real store.
#
#   bench/informe-report.sh [BUILD_DIR]
#
# Builds both tools in Release (BUILD_DIR, by default build/bench-informe),
# fills a fresh state directory, then runs a report of every period of every
# interface (-p todo) RUNS times in each format and reports the median and the
# slowest wall time, the median CPU time (user and system: on a loaded machine
# the wall time mostly measures the wait for a CPU) and the highest peak
# resident set (ru_maxrss) of the process. It also prints the query plan of the report's main query.
# Not part of ctest: it measures, it does not judge.
# Environment: INTERFACES (50), DAYS (367), RUNS (20).
set -euo pipefail

source "$(dirname "$0")/lib.sh"
root=$bench_root
build=${1:-$root/build/bench-informe}
interfaces=${INTERFACES:-50}
days=${DAYS:-367}
runs=${RUNS:-20}

bench_build "$build" Release velandra-informe velandra-history
bench_workdir velandra-informe-bench

bench_machine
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

/usr/bin/python3 - "$build/tools/informe/velandra-informe" "$work/estado" "$runs" "$work/salida" <<'PY'
import os, statistics, subprocess, sys, time
binary, state, runs, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
for fmt in ("texto", "json", "csv", "openmetrics"):
    walls, cpus, peaks = [], [], []
    for _ in range(runs):
        with open(out, "wb") as sink:
            t0 = time.perf_counter()
            p = subprocess.Popen([binary, "-state", state, "-p", "todo", "-f", fmt], stdout=sink)
            # wait4, not wait: the child's own peak resident set comes with it.
            _, status, usage = os.wait4(p.pid, 0)
            walls.append(time.perf_counter() - t0)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"velandra-informe -f {fmt} terminó con {os.waitstatus_to_exitcode(status)}")
        peaks.append(usage.ru_maxrss / 1024)
        cpus.append(usage.ru_utime + usage.ru_stime)
    print(f"  -f {fmt:12} pared: mediana {statistics.median(walls)*1000:6.1f} ms, "
          f"máxima {max(walls)*1000:6.1f} ms; CPU: mediana {statistics.median(cpus)*1000:6.1f} ms; "
          f"pico residente {max(peaks):5.1f} MB, "
          f"salida {os.path.getsize(out)/1024:.0f} KiB")
PY
