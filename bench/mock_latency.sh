#!/usr/bin/env bash
# p50 / p99 latency of the mock server at a constant offered rate (default 33,000
# requests/s on 64 keep-alive connections): the same project of 20 outbound calls as
# bench/mock_vs_mockoon.sh, served by build/bench/mock_serve on cores 2-7 and loaded by
# build/bench/mock_load on cores 0-1. Optionally a second mock_serve binary beside it.
# Usage: bash bench/mock_latency.sh [build dir] [seconds] [requests/s] [other mock_serve]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
secs=${2:-10}
rate=${3:-33000}
other=${4:-}
load=$build/bench/mock_load
for b in "$build/bench/mock_serve" "$load"; do [ -x "$b" ] || { echo "$b is missing: run scripts/build" >&2; exit 2; }; done

work=$(mktemp -d)
pid=
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
python3 "$root/bench/mock_project.py" "$work"

path=/__mock__/Api/orders7/42/lines
run() {
  local serve=$1 label=$2
  rm -f "$work/stdin" "$work/port"
  mkfifo "$work/stdin"
  taskset -c 2-7 "$serve" "$work/project" 0 <"$work/stdin" >"$work/port" &
  pid=$!
  exec 4>"$work/stdin"
  for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.1; done
  local port
  port=$(head -1 "$work/port")
  echo "== $label ($serve)"
  taskset -c 0-1 "$load" "$port" "$path" "$rate" 64 "$secs" 2
  exec 4>&-
  wait "$pid" || true
  pid=
}
run "$build/bench/mock_serve" this
[ -z "$other" ] || run "$other" other
