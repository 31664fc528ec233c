#!/usr/bin/env bash
# Instructions per sampling step, for a machine too loaded for times to
# compare: callgrind over BM_Step/N of a bench_service binary, counted only
# inside Service::Step and divided by the steps of the benchmark's loop (the
# first step of each run, which only registers, is apart).
#
#   bench/service/step-instructions.sh BENCH_SERVICE [N] [CPU]
#   bench/service/step-instructions.sh build/bench/bench/service/bench_service 2000 11
#
# Run two binaries (say this build's and an earlier one's) side by side on
# two CPUs for a pair from the same run. Needs valgrind and python3.
set -euo pipefail
bin=$1
n=${2:-2000}
cpu=${3:-0}
out=$(mktemp "${TMPDIR:-/tmp}/step-instructions.XXXXXX")
trap 'rm -f "$out"' EXIT
taskset -c "$cpu" valgrind --tool=callgrind --callgrind-out-file="$out" \
  '--toggle-collect=velandra::service::Service::Step*' "$bin" \
  --benchmark_filter="BM_Step/$n\$" --benchmark_min_time=3 >/dev/null 2>&1
python3 - "$out" <<'PY'
import re
import sys

names = {}
lines = open(sys.argv[1]).read().split("\n")
for line in lines:
    m = re.match(r"c?fn=\((\d+)\) (.*)", line)
    if m:
        names[m.group(1)] = m.group(2)
# The call site with the most calls of Service::Step is the benchmark's loop.
best = None
for i, line in enumerate(lines):
    m = re.match(r"cfn=\((\d+)\)", line)
    if m and names.get(m.group(1), "").startswith("velandra::service::Service::Step("):
        calls = int(lines[i + 1].split()[0].split("=")[1])
        cost = int(lines[i + 2].split()[-1])
        if best is None or calls > best[0]:
            best = (calls, cost)
if best is None:
    sys.exit("no call of Service::Step recorded")
print(f"{best[1] / best[0] / 1e6:.2f} M instrucciones por paso ({best[0]} pasos)")
PY
