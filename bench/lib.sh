# Shared set-up of the benchmark scripts: sourced, never run.
#
#   source "$(dirname "$0")/lib.sh"          (from bench/; ../lib.sh from a subfolder)
#   bench_build "$build" Release velandra velandra-history
#   bench_workdir velandra-bench             # $work, removed (and tracked processes killed) at exit
#   bench_history "$work/estado" 50 365      # a year for 50 interfaces, HISTORY_CACHE honoured
#   "$build/src/velandra" -o "$work/salida" -state "$work/estado" 2>"$work/stderr.log" &
#   bench_track $!
#   bench_await_log "$work/stderr.log" "gráficas iniciales generadas" 300 "$!"
#
# Every script prints bench_machine beside its figures: CPUs, affinity and load.

# The repository's root.
bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Configures $1 with build type $2 and builds the targets that follow.
# BENCH=ON also configures the benchmark binaries; JOBS (4) is how many
# compilers run at once, as on a machine shared with other work.
bench_build() {
  local dir=$1 type=$2
  shift 2
  local extra=(-DVELANDRA_TESTS=OFF)
  [[ ${BENCH:-} == ON ]] && extra=(-DVELANDRA_BENCH=ON)
  cmake -S "$bench_root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${extra[@]}" >/dev/null
  cmake --build "$dir" --target "$@" -j"${JOBS:-4}" >/dev/null
}

bench_tracked=()
# Processes to end at exit, in the order given.
bench_track() { bench_tracked+=("$@"); }
# Forgets a process that the script has ended itself.
bench_untrack() {
  local keep=() p
  for p in "${bench_tracked[@]}"; do [[ $p == "$1" ]] || keep+=("$p"); done
  bench_tracked=("${keep[@]}")
}

bench_cleanup() {
  local p
  for p in "${bench_tracked[@]}"; do
    if kill -0 "$p" 2>/dev/null; then
      kill -TERM "$p" 2>/dev/null || true
      # A process that ignores SIGTERM for 5 s is killed.
      for _ in $(seq 1 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$p" 2>/dev/null || true
      wait "$p" 2>/dev/null || true
    fi
  done
  [[ -n ${work:-} ]] && rm -rf "$work"
  return 0
}

# Sets $work to a fresh temporary directory named after $1; at exit the tracked
# processes end and the directory goes.
bench_workdir() {
  work=$(mktemp -d "/tmp/$1-XXXXXX")
  trap bench_cleanup EXIT
}

# Writes a history of $2 interfaces and $3 days into state directory $1 with
# velandra-history from $build. With HISTORY_CACHE set, a history of the same
# sizes made by an earlier run is copied instead. Further arguments go to the tool.
bench_history() {
  local state=$1 interfaces=$2 days=$3
  shift 3
  local tool="$build/tools/history/velandra-history"
  local cache=${HISTORY_CACHE:+$HISTORY_CACHE/$interfaces-$days${*:+-$(echo "$*" | tr -c 'A-Za-z0-9\n' _)}}
  if [[ -z $cache ]]; then
    "$tool" -state "$state" -n "$interfaces" -days "$days" "$@" >/dev/null
    return
  fi
  # The tool closes the store with a checkpoint: the database is one file.
  [[ -f $cache/history.sqlite3 ]] || "$tool" -state "$cache" -n "$interfaces" -days "$days" "$@" >/dev/null
  mkdir -p -m 0700 "$state"
  cp "$cache/history.sqlite3" "$state/"
}

# Makes $1 a fresh run directory for the service: salida/, and estado/ holding
# a copy of the history at $2.
bench_run_dir() {
  local dir=$1 history=$2
  rm -rf "$dir"
  mkdir -p "$dir/salida" "$dir/estado"
  chmod 0700 "$dir/estado"
  cp "$history" "$dir/estado/"
}

# A TCP port of loopback free at the time of asking.
bench_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits up to $3 seconds for log file $1 to hold $2, while process $4 lives.
bench_await_log() {
  local log=$1 text=$2 deadline=$((SECONDS + $3)) pid=$4
  until grep -qsF "$text" "$log"; do
    if ((SECONDS >= deadline)) || ! kill -0 "$pid" 2>/dev/null; then
      echo "no llegó \"$text\"; registro:" >&2
      cat "$log" >&2
      exit 1
    fi
    sleep 0.05
  done
}

now() { date +%s.%N; }
# Seconds from $1 to $2, two decimals.
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# The CPUs this shell may use, the machine's and the load.
bench_machine() {
  echo "máquina: $(nproc) CPU usables de $(nproc --all) (afinidad: $(taskset -pc $$ | sed 's/.*: //')); carga: $(uptime | sed 's/.*load average: //')"
}
