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

source "$(dirname "$0")/../lib.sh"
build=${1:-$bench_root/build/bench}
shift || true
days=${DAYS:-365}

BENCH=ON bench_build "$build" Release velandra velandra-history bench_graph
bench_workdir velandra-encoder

bench_history "$work/estado" 1 "$days"
"$build/src/velandra" -o "$work/salida" -state "$work/estado" -t 1h 2>"$work/stderr.log" &
pid=$!
bench_track "$pid"
bench_await_log "$work/stderr.log" "gráficas iniciales generadas" 60 "$pid"
kill -TERM "$pid"
wait "$pid" || true

[[ -n ${KEEP:-} ]] && mkdir -p "$KEEP" && cp "$work/salida"/sim0-*.png "$KEEP"/
bench_machine
ls -l "$work/salida"/sim0-*.png
VELANDRA_ENCODER_CORPUS="$work/salida" "$build/bench/graph/bench_graph" \
  --benchmark_filter='BM_Encode' "$@"
echo "after: $(uptime)"
