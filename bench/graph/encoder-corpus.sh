#!/usr/bin/env bash
# The PNG encoder's candidates on the service's own graphs of a year of history.
#
#   bench/graph/encoder-corpus.sh [BUILD_DIR] [benchmark options...]
#
# Builds velandra, velandra-history and bench_graph in Release (BUILD_DIR, by
# default build/bench), writes a year of history for one interface through the
# real store, lets velandra draw its images once, stops it, and runs the
# encoder benchmarks on those images (plus an empty graph drawn by the
# benchmark). Prints the CPUs this process may use and the load beside the
# figures. Not part of ctest: it measures, it does not judge.
# Environment: DAYS (365); KEEP, a directory that receives a copy of the images.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench}
shift || true
days=${DAYS:-365}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELANDRA_BENCH=ON >/dev/null
cmake --build "$build" --target velandra velandra-history bench_graph -j8 >/dev/null

work=$(mktemp -d /tmp/velandra-encoder-XXXXXX)
pid=""
cleanup() {
  if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$build/tools/history/velandra-history" -state "$work/estado" -n 1 -days "$days" >/dev/null
"$build/src/velandra" -o "$work/salida" -state "$work/estado" -t 1h 2>"$work/stderr.log" &
pid=$!
deadline=$((SECONDS + 60))
until grep -qF "gráficas iniciales generadas" "$work/stderr.log"; do
  if ((SECONDS >= deadline)) || ! kill -0 "$pid" 2>/dev/null; then
    echo "velandra no dibujó sus gráficas; registro:" >&2
    cat "$work/stderr.log" >&2
    exit 1
  fi
  sleep 0.1
done
kill -TERM "$pid"
wait "$pid" || true
pid=""

[[ -n ${KEEP:-} ]] && mkdir -p "$KEEP" && cp "$work/salida"/sim0-*.png "$KEEP"/
echo "cpus: $(nproc) usable of $(nproc --all); $(uptime)"
ls -l "$work/salida"/sim0-*.png
VELANDRA_ENCODER_CORPUS="$work/salida" "$build/bench/graph/bench_graph" \
  --benchmark_filter='BM_Encode' "$@"
echo "after: $(uptime)"
