#!/usr/bin/env bash
# What a cold build costs: builds the whole tree the way scripts/build does, into a fresh
# folder with the compiler cache off, and prints the wall time, the job-minutes summed
# from ninja's log, the ten slowest steps, and the compile time of one heavy view file
# against a file that includes only five standard headers, both with the same command.
#
#   bash bench/build_cost.sh [SOURCE_DIR]
#
# SOURCE_DIR defaults to this clone (give another checkout to measure it with this
# script); CORVANE_JOBS sets the parallel jobs (the core count by default),
# CORVANE_BUILD_COST_DIR the build folder (a new temporary one by default, removed at the
# end unless it was given).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
src=$(cd "${1:-$here}" && pwd)
keep=0
if [ -n "${CORVANE_BUILD_COST_DIR:-}" ]; then
  out=$CORVANE_BUILD_COST_DIR
  keep=1
  rm -rf "$out"
else
  out=$(mktemp -d "${TMPDIR:-/tmp}/corvane-build-cost.XXXXXX")
fi
jobs=${CORVANE_JOBS:-$(nproc)}
# The heavy file of the measurement and its reference.
probe=src/screens/main_tasks.cpp

export CCACHE_DISABLE=1
bash "$src/scripts/setup" >/dev/null
echo "build-cost: building $src into $out with $jobs jobs, compiler cache off"
start=$(date +%s.%N)
# The processor time of every process of the build, beside ninja's job times: on a
# machine busier than its cores a job's time also counts its waits for a core.
CORVANE_BUILD_DIR=$out CORVANE_JOBS=$jobs /usr/bin/time -f "%U %S" -o "$out.cpu" bash "$src/scripts/build" >"$out.log" 2>&1 || {
  tail -40 "$out.log"
  exit 1
}
end=$(date +%s.%N)

python3 - "$out" "$src" "$probe" "$start" "$end" "$out.cpu" <<'EOF'
import json, os, shlex, statistics, subprocess, sys, tempfile, time

out, src, probe, start, end = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4]), float(sys.argv[5])
user, system = (float(x) for x in open(sys.argv[6]).read().split()[-2:])
# The log has a line per output: a step with two outputs (a test program and its test
# list) shows twice with the same times and command hash, and counts once.
edges = {}
with open(os.path.join(out, ".ninja_log")) as log:
    for line in log:
        if line.startswith("#"):
            continue
        begin_ms, end_ms, _, path, cmd_hash = line.rstrip("\n").split("\t")
        edges.setdefault((begin_ms, end_ms, cmd_hash), path)
steps = {path: int(e) - int(b) for (b, e, _), path in edges.items()}
total_min = sum(steps.values()) / 60000
print(f"wall time:   {(end - start) / 60:.1f} min")
print(f"job-minutes: {total_min:.1f} ({len(steps)} steps)")
print(f"cpu-minutes: {(user + system) / 60:.1f} (user and system time of every process of the build)")
print("slowest steps:")
for path, ms in sorted(steps.items(), key=lambda kv: -kv[1])[:10]:
    print(f"  {ms / 1000:7.1f} s  {path}")

with open(os.path.join(out, "compile_commands.json")) as f:
    commands = json.load(f)
entry = next(e for e in commands if e["file"].endswith(probe))
args = shlex.split(entry["command"])
source = entry["file"]

def timed(argv, cwd):
    best = []
    for _ in range(3):
        t = time.monotonic()
        subprocess.run(argv, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
        best.append(time.monotonic() - t)
    return statistics.median(best)

def with_source(argv, path, obj):
    res, skip = [], False
    for a in argv:
        if skip:
            skip = False
            res.append(obj)
            continue
        if a == "-o":
            skip = True
            res.append(a)
            continue
        res.append(path if a == source or a.endswith(probe) else a)
    # ccache would hand back a cached object; the compiler itself is timed.
    if os.path.basename(res[0]) == "ccache":
        res = res[1:]
    return res

tmp = tempfile.mkdtemp()
ref = os.path.join(tmp, "reference.cpp")
with open(ref, "w") as f:
    f.write("#include <string>\n#include <vector>\n#include <map>\n#include <functional>\n#include <memory>\n")
heavy = timed(with_source(args, source, os.path.join(tmp, "probe.o")), entry["directory"])
light = timed(with_source(args, ref, os.path.join(tmp, "ref.o")), entry["directory"])
print(f"{probe}: {heavy:.1f} s; reference file (five standard headers, same command): {light:.2f} s; "
      f"ratio {heavy / light:.1f}x")
# With a precompiled header in the command the reference pays for loading it too; its
# time without it tells how much of the reference that is.
no_pch, it = [], iter(with_source(args, ref, os.path.join(tmp, "ref2.o")))
for a in it:
    if a == "-include":
        next(it)
    elif a == "-Xclang":
        # clang's form: -Xclang -include-pch -Xclang FILE, -Xclang -include -Xclang FILE
        flag = next(it)
        if flag in ("-include", "-include-pch"):
            next(it), next(it)
        else:
            no_pch += [a, flag]
    elif not a.startswith("-Winvalid-pch"):
        no_pch.append(a)
if len(no_pch) != len(with_source(args, ref, "x")):
    print(f"  the reference without the precompiled header: {timed(no_pch, entry['directory']):.2f} s")
EOF
[ "$keep" = 1 ] || rm -rf "$out" "$out.log" "$out.cpu"
