#!/usr/bin/env bash
# The script path's extra cost over C++ per chore play, in instructions (a count, so it holds from
# machine to machine; the goal is at most 3,500): bench_PlaybackScriptApi run once under callgrind,
# counting only inside its two timed bodies, PlayScript (1,000 plays from a script loop) and
# PlayNative (the same 1,000 plays in C++).
# Usage: bench/script-play-cost.sh [path to bench_PlaybackScriptApi]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$root/build-bench/bench/bench_PlaybackScriptApi}
plays=1000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One batch is far over the minimum time under callgrind: the bench runs a single iteration.
valgrind --tool=callgrind --callgrind-out-file="$work/profile" --collect-atstart=no \
    --toggle-collect='*PlayScript*' --toggle-collect='*PlayNative*' \
    "$bench" --benchmark_min_time=0.01 --benchmark_format=json >"$work/bench.json" 2>"$work/valgrind.log" || {
    cat "$work/valgrind.log" >&2
    exit 1
}
batches=$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["benchmarks"]; print(r[0].get("iterations", 0) if r and "error_occurred" not in r[0] else 0)' "$work/bench.json")
if [ "$batches" -le 0 ]; then
    echo "the bench did not run a batch" >&2
    cat "$work/bench.json" >&2
    exit 1
fi
# Inclusive instructions of each body.
callgrind_annotate --inclusive=yes --threshold=100 "$work/profile" >"$work/annotated"
inclusive() {
    grep -E "[:(]$1\(" "$work/annotated" | head -n1 | awk '{ gsub(",", "", $1); print $1 }'
}
script=$(inclusive PlayScript)
native=$(inclusive PlayNative)
if [ -z "$script" ] || [ -z "$native" ]; then
    echo "no cost found for PlayScript or PlayNative" >&2
    exit 1
fi
python3 - "$script" "$native" "$batches" "$plays" <<'EOF'
import sys
script, native, batches, plays = (int(v) for v in sys.argv[1:])
n = batches * plays
extra = (script - native) / n
print(f"script_per_play={script / n:.0f} cpp_per_play={native / n:.0f} "
      f"script_extra_per_play={extra:.0f} goal=3500 {'met' if extra <= 3500 else 'NOT met'}")
EOF
