#!/usr/bin/env bash
# Requests per second and p99 latency of the running mock server on loopback with 64
# concurrent connections, beside Mockoon's CLI serving the same routes and answers.
# Needs wrk (apt-get install wrk) and the npm packages of the repository (scripts/setup).
# Usage: bash bench/mock_vs_mockoon.sh [build dir] [seconds]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
secs=${2:-10}
serve=$build/bench/mock_serve
command -v wrk >/dev/null || { echo "wrk is missing: apt-get install wrk" >&2; exit 2; }
[ -x "$serve" ] || { echo "$serve is missing: run scripts/build" >&2; exit 2; }
mockoon=$root/node_modules/.bin/mockoon-cli
[ -x "$mockoon" ] || { echo "mockoon-cli is missing: run scripts/setup" >&2; exit 2; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A project with 20 GET calls through one URL setting and the equivalent Mockoon environment.
python3 "$root/bench/mock_project.py" "$work"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 1 200); do
    (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nothing listens on $1" >&2; return 1
}
# wrk's summary: requests per second and the 99th percentile in milliseconds.
measure() {
  local url=$1 out
  wrk -t2 -c64 -d1s "$url" >/dev/null  # warm-up
  out=$(wrk -t2 -c64 -d"${secs}s" --latency "$url")
  local rps p99
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us$/,"",v); v=v/1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v=v*1000}; print v}' <<<"$out")
  local errors
  errors=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
  [ -z "$errors" ] || { echo "non-2xx answers from $url: $errors" >&2; exit 1; }
  echo "$rps $p99"
}

path=/__mock__/Api/orders7/42/lines

mkfifo "$work/stdin"
"$serve" "$work/project" 0 <"$work/stdin" >"$work/port" &
pids+=($!)
exec 4>"$work/stdin"
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -1 "$work/port")
wait_port "$port"
read -r ours_rps ours_p99 < <(measure "http://127.0.0.1:$port$path")
exec 4>&-

mport=$(free_port)
"$mockoon" start --data "$work/mockoon.json" --port "$mport" --hostname 127.0.0.1 --disable-log-to-file \
  --disable-admin-api >"$work/mockoon.log" 2>&1 &
pids+=($!)
wait_port "$mport"
read -r their_rps their_p99 < <(measure "http://127.0.0.1:$mport$path")

printf '%-10s %14s %10s\n' server "requests/s" "p99 ms"
printf '%-10s %14s %10s\n' corvane "$ours_rps" "$ours_p99"
printf '%-10s %14s %10s\n' mockoon "$their_rps" "$their_p99"
python3 - "$ours_rps" "$their_rps" "$ours_p99" "$their_p99" <<'PY'
import sys
o, t, op, tp = map(float, sys.argv[1:])
print(f"ratio     requests/s corvane/mockoon = {o / t:.2f}x   p99 mockoon/corvane = {tp / op:.2f}x")
PY
