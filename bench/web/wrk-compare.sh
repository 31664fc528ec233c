#!/usr/bin/env bash
# velandra's web server against Debian's nginx, serving the same directory of
# real graphs on loopback in the same run.
#
#   bench/web/wrk-compare.sh [BUILD_DIR]
#
# Builds velandra and velandra-history in Release (BUILD_DIR, by default
# build/bench-web), fills a state directory with a year of history, lets
# velandra draw its graphs once and serve them; nginx serves the same output
# directory on another port, with a static copy of velandra's index page.
# Reports, side by side:
#   - requests/s of `wrk -c 64 -t 4 -d 10s` on one image, on the index (as it
#     is, and asked for with Accept-Encoding: gzip, which nginx compresses on
#     the fly), on a revalidation of the image (304) and on a missing image
#     (404), with the requests per CPU second of the server's processes and
#     what that makes of one request in CPU microseconds,
#   - VmRSS of velandra's server (and of nginx, all its processes) with 1000
#     idle connections open: silent ones that never sent a request, and
#     keep-alive ones after one request.
# Needs wrk, nginx (nginx-light is enough), curl and python3. Not part of
# ctest: it measures, it does not judge.
# Environment: INTERFACES (3), DAYS (365), DURATION (10s), CONNECTIONS (64),
# THREADS (4), IDLE (1000; 0 skips the memory part), ROWS (the rows to
# measure, of "imagen indice indice-gz 304 404"), ROUNDS (1: each row is
# measured that many times, the servers taking turns, and the median kept),
# SERVER_CPUS and WRK_CPUS (taskset lists, e.g. 0,1 and 2-5: the servers run
# on the first, wrk on the second; unset, nobody is pinned), NGINX_WORKERS
# (one per CPU of SERVER_CPUS, else auto as Debian ships it; velandra serves
# on a thread per CPU it may use, at most 16, so both compare like with like),
# BASELINE (an earlier build to serve the same history beside, as a third
# column: a Release build tree, or a git revision, built here; OLD_BUILD is
# the same as a build tree).
set -euo pipefail

source "$(dirname "$0")/../lib.sh"
root=$bench_root
build=${1:-$root/build/bench-web}
interfaces=${INTERFACES:-3}
days=${DAYS:-365}
duration=${DURATION:-10s}
connections=${CONNECTIONS:-64}
threads=${THREADS:-4}
idle=${IDLE:-1000}
rounds=${ROUNDS:-1}
old_build=${OLD_BUILD:-}
baseline=${BASELINE:-}
server_pin=()
wrk_pin=()
[[ -n ${SERVER_CPUS:-} ]] && server_pin=(taskset -c "$SERVER_CPUS")
[[ -n ${WRK_CPUS:-} ]] && wrk_pin=(taskset -c "$WRK_CPUS")
nginx_workers=${NGINX_WORKERS:-auto}
[[ -z ${NGINX_WORKERS:-} && -n ${SERVER_CPUS:-} ]] && nginx_workers=$("${server_pin[@]}" nproc)

for tool in wrk nginx curl python3; do
  command -v "$tool" >/dev/null || { echo "falta $tool (apt-get install wrk nginx-light curl python3)" >&2; exit 1; }
done
nginx_bin=$(command -v nginx)

bench_build "$build" Release velandra velandra-history
bench_workdir velandra-wrk
if [[ -n $baseline && -x $baseline/src/velandra ]]; then
  old_build=$baseline
elif [[ -n $baseline ]]; then
  git -C "$root" worktree add --detach "$work/base" "$baseline" >/dev/null 2>&1
  cmake -S "$work/base" -B "$work/base/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVELANDRA_TESTS=OFF >/dev/null
  cmake --build "$work/base/build" --target velandra -j4 >/dev/null
  old_build=$work/base/build
fi
# nginx's workers may run as another user; they only read.
chmod 0755 "$work"
holder=""
cleanup() {
  exec 7>&- 2>/dev/null || true
  [[ -n $holder ]] && kill -TERM "$holder" 2>/dev/null
  [[ -d $work/base ]] && git -C "$root" worktree remove --force "$work/base" >/dev/null 2>&1
  bench_cleanup
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

await_log() { bench_await_log "$work/stderr.log" "$1" "$2" "$pid"; }

# Waits up to 10 s for a 200 from $1.
await_http() {
  for _ in $(seq 1 200); do
    [[ $(curl -s -o /dev/null -w '%{http_code}' "$1" || true) == 200 ]] && return 0
    sleep 0.05
  done
  echo "sin respuesta de $1" >&2
  exit 1
}

# VmRSS in KiB, summed over the given processes.
rss() { for p in "$@"; do awk '/^VmRSS/ { print $2 }' "/proc/$p/status"; done | awk '{ s += $1 } END { print s + 0 }'; }
threads_of() { awk '/^Threads/ { print $2 }' "/proc/$1/status"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

bench_machine
echo "servidores en las CPU ${SERVER_CPUS:-(sin fijar)}, wrk en ${WRK_CPUS:-(sin fijar)}"
echo "historial: $interfaces interfaces, $days días"
bench_history "$work/estado" "$interfaces" "$days"
[[ -n $old_build ]] && cp -a "$work/estado" "$work/estado-old"

vport=$(free_port)
# A render period far beyond the run: the images stay the same bytes for both servers.
"${server_pin[@]}" "$build/src/velandra" -o "$work/salida" -state "$work/estado" -i 10s -t 1h \
  -s "$vport" -b 127.0.0.1 2>"$work/stderr.log" &
pid=$!
bench_track "$pid"
await_log "gráficas iniciales generadas" 300
await_log "servidor HTTP escuchando" 30
vbase="http://127.0.0.1:$vport"
await_http "$vbase/"
obase=""
if [[ -n $old_build ]]; then
  oport=$(free_port)
  "${server_pin[@]}" "$old_build/src/velandra" -o "$work/salida-old" -state "$work/estado-old" \
    -i 10s -t 1h -s "$oport" -b 127.0.0.1 2>"$work/stderr-old.log" &
  opid=$!
  bench_track "$opid"
  bench_await_log "$work/stderr-old.log" "servidor HTTP escuchando" 300 "$opid"
  obase="http://127.0.0.1:$oport"
  await_http "$obase/"
  echo "velandra anterior: $(git -C "$(dirname "$(realpath "$old_build")")" log -1 --format='%h %s' 2>/dev/null | cut -c1-60)"
fi

# A graph of a full year of history, drawn by this run.
image=sim0-dia.png
[[ -f $work/salida/$image ]] || { echo "falta $image en la salida" >&2; exit 1; }
mkdir -p "$work/pagina" "$work/nginx/logs"
curl -sf "$vbase/" -o "$work/pagina/index.html"

nport=$(free_port)
# Debian's defaults where they matter (worker_processes auto, sendfile,
# tcp_nopush, keep-alive 65 s); no access log, since velandra keeps none.
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes $nginx_workers;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
daemon off;
events { worker_connections 4096; }
http {
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 65;
  types { image/png png; text/html html; }
  gzip on;
  gzip_min_length 2048;
  default_type application/octet-stream;
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nport;
    root $work/salida;
    location = / { root $work/pagina; try_files /index.html =404; }
  }
}
EOF
"${server_pin[@]}" "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
bench_track "$nginx_pid"
nbase="http://127.0.0.1:$nport"
await_http "$nbase/"
await_http "$nbase/$image"
cmp -s <(curl -s "$vbase/$image") <(curl -s "$nbase/$image") || { echo "las imágenes servidas difieren" >&2; exit 1; }
workers=$(pgrep -P "$nginx_pid" | wc -l)

# Opens $idle connections to port $1 in mode $2, measures the processes $3...
# while they are held, and closes them.
hold() {
  local port=$1 mode=$2
  shift 2
  rm -f "$work/fifo" && mkfifo "$work/fifo"
  python3 "$root/bench/web/hold-connections.py" "$port" "$idle" "$mode" "/$image" \
    <"$work/fifo" >"$work/hold.out" &
  holder=$!
  exec 7>"$work/fifo"
  for _ in $(seq 1 600); do
    grep -q '^abiertas' "$work/hold.out" && break
    sleep 0.05
  done
  # Let the server settle on every connection before measuring.
  sleep 2
  local held_rss held_threads held_fds
  held_rss=$(rss "$@")
  held_threads=$(threads_of "$1")
  held_fds=$(for p in "$@"; do ls "/proc/$p/fd"; done | wc -l)
  exec 7>&-
  wait "$holder" || true
  holder=""
  echo "$(mib "$held_rss") MiB, $held_threads hilos, $held_fds descriptores; $(head -1 "$work/hold.out"), $(tail -1 "$work/hold.out")"
}

# Measured before any load: afterwards the allocator keeps the buffers of the
# load, and the idle connections' own cost would hide in them.
if ((idle > 0)); then
echo "memoria residente (VmRSS), $idle conexiones inactivas:"
echo "  velandra en reposo: $(mib "$(rss "$pid")") MiB, $(threads_of "$pid") hilos, $(ls "/proc/$pid/fd" | wc -l) descriptores"
echo "  velandra, conexiones sin petición: $(hold "$vport" silencio "$pid")"
echo "  velandra, conexiones keep-alive tras una petición: $(hold "$vport" keepalive "$pid")"
sleep 1
echo "  velandra después: $(mib "$(rss "$pid")") MiB, $(threads_of "$pid") hilos, $(ls "/proc/$pid/fd" | wc -l) descriptores"
mapfile -t nginx_all < <(echo "$nginx_pid"; pgrep -P "$nginx_pid")
echo "  nginx en reposo: $(mib "$(rss "${nginx_all[@]}")") MiB (todos sus procesos)"
echo "  nginx, conexiones keep-alive tras una petición: $(hold "$nport" keepalive "${nginx_all[@]}")"
fi

# CPU time (user and system, in clock ticks) of the given processes so far.
cpu_ticks() { for p in "$@"; do awk '{ print $14 + $15 }' "/proc/$p/stat"; done | awk '{ s += $1 } END { print s + 0 }'; }
ticks_per_second=$(getconf CLK_TCK)

# Requests/s of one wrk run against $1 (with the header line $2, if any), the
# requests per CPU second the server processes $3... spent meanwhile (on a
# loaded machine, where the servers get what CPU others leave, the fairer
# figure), the count of bad answers and wrk's socket errors (time-outs among them).
bench() {
  local url=$1 header=$2 out before after
  shift 2
  before=$(cpu_ticks "$@")
  out=$("${wrk_pin[@]}" wrk -c "$connections" -t "$threads" -d "$duration" ${header:+-H "$header"} "$url")
  after=$(cpu_ticks "$@")
  local rate bad errors requests per_cpu
  rate=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
  requests=$(awk '/requests in/ { print $1 }' <<<"$out")
  per_cpu=$(awk -v r="$requests" -v t="$((after - before))" -v hz="$ticks_per_second" 'BEGIN { printf "%.0f", (t > 0 ? r * hz / t : 0) }')
  bad=$(awk '/Non-2xx or 3xx responses:/ { print $NF }' <<<"$out")
  errors=$(awk '/Socket errors:/ { sub(/.*Socket errors: /, ""); print }' <<<"$out")
  echo "$rate|$per_cpu|${bad:-0}|${errors:-ninguno}"
}

# The median of the rates given as arguments.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
last_modified() { curl -sI "$1" | tr -d '\r' | awk -F': ' 'tolower($1) == "last-modified" { print $2 }'; }
percent() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f%%", 100 * a / b }'; }
mapfile -t nginx_all < <(echo "$nginx_pid"; pgrep -P "$nginx_pid")

echo "wrk -c $connections -t $threads -d $duration, $rounds vez/veces por fila (mediana); nginx con $workers procesos de trabajo"
echo "imagen $image ($(stat -c %s "$work/salida/$image") bytes), índice $(stat -c %s "$work/pagina/index.html") bytes"
echo "por fila: peticiones/s, y entre corchetes peticiones por segundo de CPU de los procesos del servidor"
echo "  (1e6 / ese número: microsegundos de CPU por petición, en la línea que sigue a cada fila)"
columns=(velandra)
[[ -n $obase ]] && columns+=(anterior)
columns+=(nginx relación)
[[ -n $obase ]] && columns+=(anterior)
printf '%-9s' ""
printf ' %22s' "${columns[@]}"
echo
# A revalidation of an unchanged image: the same Last-Modified from velandra
# and nginx, so that both answer 304; the earlier velandra drew its own.
modified=$(last_modified "$vbase/$image")
[[ $modified == "$(last_modified "$nbase/$image")" ]] ||
  { echo "Last-Modified difiere entre los servidores" >&2; exit 1; }
[[ -n $obase ]] && old_modified=$(last_modified "$obase/$image")
read -r -a rows <<<"${ROWS:-imagen indice indice-gz 304 404}"
for what in "${rows[@]}"; do
  path="/$image"
  header=""
  old_header=""
  [[ $what == indice* ]] && path="/"
  [[ $what == indice-gz ]] && header="Accept-Encoding: gzip" && old_header=$header
  [[ $what == 304 ]] && header="If-Modified-Since: $modified" && old_header="If-Modified-Since: ${old_modified:-}"
  [[ $what == 404 ]] && path="/nada-dia.png"
  vrates=() vcpus=() orates=() ocpus=() nrates=() ncpus=()
  for ((round = 0; round < rounds; round++)); do
    IFS='|' read -r rate cpu vbad verr <<<"$(bench "$vbase$path" "$header" "$pid")"
    vrates+=("$rate") vcpus+=("$cpu")
    if [[ -n $obase ]]; then
      IFS='|' read -r rate cpu obad oerr <<<"$(bench "$obase$path" "$old_header" "$opid")"
      orates+=("$rate") ocpus+=("$cpu")
    fi
    IFS='|' read -r rate cpu nbad nerr <<<"$(bench "$nbase$path" "$header" "${nginx_all[@]}")"
    nrates+=("$rate") ncpus+=("$cpu")
  done
  v="$(median "${vrates[@]}") [$(median "${vcpus[@]}")]"
  n="$(median "${nrates[@]}") [$(median "${ncpus[@]}")]"
  ratio="$(percent "$(median "${vrates[@]}")" "$(median "${nrates[@]}")") [$(percent "$(median "${vcpus[@]}")" "$(median "${ncpus[@]}")")]"
  cells=("$v")
  if [[ -n $obase ]]; then
    cells+=("$(median "${orates[@]}") [$(median "${ocpus[@]}")]")
    old_ratio="$(percent "$(median "${orates[@]}")" "$(median "${nrates[@]}")") [$(percent "$(median "${ocpus[@]}")" "$(median "${ncpus[@]}")")]"
  fi
  cells+=("$n" "$ratio")
  [[ -n $obase ]] && cells+=("$old_ratio")
  printf '%-9s' "$what"
  printf ' %22s' "${cells[@]}"
  echo
  us() { awk -v r="$1" 'BEGIN { printf "%.0f µs", (r > 0 ? 1e6 / r : 0) }'; }
  per=("$(us "$(median "${vcpus[@]}")")")
  [[ -n $obase ]] && per+=("$(us "$(median "${ocpus[@]}")")")
  per+=("$(us "$(median "${ncpus[@]}")")")
  printf '%-9s' "  CPU/pet"
  printf ' %22s' "${per[@]}"
  echo
  # Every answer of the 404 row is one, as it should be.
  [[ $what == 404 ]] && vbad=0 && nbad=0
  if [[ $vbad != 0 || $verr != ninguno ]]; then
    echo "  velandra: $vbad respuestas no 2xx/3xx; errores de socket: $verr"
  fi
  if [[ $nbad != 0 || $nerr != ninguno ]]; then
    echo "  nginx: $nbad respuestas no 2xx/3xx; errores de socket: $nerr"
  fi
done
