#!/usr/bin/env bash
# Builds the link-message fuzzer with clang's libFuzzer, apart from the CMake
# build (the project itself is built with g++). Usage:
#   fuzz/build.sh [outdir]          builds <outdir>/link_message_fuzz (default build/fuzz)
#   build/fuzz/link_message_fuzz -max_total_time=300 build/fuzz/corpus fuzz/corpus
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build/fuzz}"
mkdir -p "$out/corpus"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" \
  "$root/fuzz/link_message_fuzz.cpp" "$root/src/collector/netlink_message.cpp" \
  $(pkg-config --cflags --libs libmnl) -o "$out/link_message_fuzz"
echo "$out/link_message_fuzz"
