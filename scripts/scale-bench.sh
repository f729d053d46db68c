#!/usr/bin/env bash
# Scale bench: the real executable, headless, on copies of the sample game.
#  1. The sample scene grown by N agents (two in five heroes: selectable, skinned meshes moving
#     across the scene; two in five boxes: meshes; one in five triggers). Callgrind counts each
#     thread's instructions in runs of two frame limits; their difference over the frames between
#     is the steady frame. Printed: instructions per added agent (and per added mesh agent) per
#     frame on the main and render threads, the N-agent frame on all threads, and the frame's
#     processor time measured the same way without valgrind.
#  2. A synthetic game of many archives (tools/SyntheticGame: 1.2 GB, 51,200 resources, data
#     areas sparse) starts and opens the sample scene. Printed: the start-up's wall time and
#     peak memory against the same game without the archives, and against reading the archives'
#     indexes from disk and decoding their entries. Both sides read through a warm page cache
#     (the files were just written; every run is repeated). The archives add a few milliseconds
#     to a start-up whose wall time varies by far more on a loaded machine, so their share is
#     also counted in instructions (callgrind, every thread), against the instructions of one
#     round of the index read: neither side's count holds the kernel's copying of file bytes.
# Usage: scale-bench.sh [BUILD_DIR] (default build-bench, an -O2 tree:
#   ENGINE_JOBS=4 bash scripts/build.sh build-bench -DENGINE_BUILD_TESTS=OFF -DENGINE_TEST_PCH=OFF)
# SCALE_AGENTS (500), SCALE_PART (all, frame or archives) and SCALE_FRAMES ("30 80") change it;
# SCALE_KEEP=1 leaves the scratch folder in place; SCALE_CAST_SHADOWS=0 makes the added meshes cast no
# shadow (each caster costs a shadow map, its view and its light draw; this shows the rest).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build-bench}" && pwd)
agents=${SCALE_AGENTS:-500}
part=${SCALE_PART:-all}
read -r short long <<<"${SCALE_FRAMES:-30 80}"
cast=$([ "${SCALE_CAST_SHADOWS:-1}" = 0 ] && echo false || echo true)
exe=$build/bin/GameEngine
for need in "$exe" "$build/tools/ScriptEncipher" "$build/tools/SyntheticGame" "$build/sample-data/sample.scene"; do
  [ -e "$need" ] || { echo "missing $need: build the tree first" >&2; exit 1; }
done
scratch=$(mktemp -d /tmp/scale_bench_XXXXXX)
# SCALE_KEEP=1 keeps the games and callgrind files for a closer look.
if [ -z "${SCALE_KEEP:-}" ]; then trap 'rm -rf "$scratch"' EXIT; else echo "scratch folder: $scratch"; fi

# A copy of the sample game whose boot script opens the scene, adds $2 agents and never quits.
make_game() {
  local game=$1 count=$2
  cp -r "$build/sample-data" "$game"
  cat >"$scratch/boot.lua" <<EOF
local count = $count
local cast = $cast
local io = rawget(_G, "io")
local show = io and function(text) io.write(text, "\\n") io.flush() end or Print
function OnSetupAgent(agent) end
function sample()
  local made = 0
  for i = 0, count - 1 do
    local kind = i % 5
    local x = (i % 25) * 0.4 - 5
    local z = math.floor(i / 25) * 0.4 - 4
    local name = "scale_" .. i
    if kind < 2 then
      if AgentCreate(name, "sample_hero.prop", Vector(x, 0, z)) then made = made + 1 end
      PhysicsMoveAgentToByTime(name, Vector(x + 2, 0, z), 100000, true, false)
      if not cast then AgentSetProperty(name, "Cast Shadow", false) end
    elseif kind < 4 then
      if AgentCreate(name, "module_renderable.prop", Vector(x, 1, z)) then made = made + 1 end
      AgentSetProperty(name, "D3D Mesh", "sample_box.d3dmesh")
      if not cast then AgentSetProperty(name, "Cast Shadow", false) end
    else
      if AgentCreate(name, "module_trigger.prop", Vector(x, 0, z)) then made = made + 1 end
    end
  end
  show("Scale bench: " .. made .. " agents made")
end
SceneOpen("sample")
EOF
  "$build/tools/ScriptEncipher" "$scratch/boot.lua" "$game/_boot.lua"
}

# Runs the executable on game for frames frames, its user folders in scratch; extra arguments
# go before it (valgrind).
run_game() {
  local game=$1 frames=$2; shift 2
  mkdir -p "$scratch/user"
  (cd "$game" && env -u DISPLAY ENGINE_HEADLESS=1 ENGINE_FRAME_LIMIT="$frames" ENGINE_GAME_DATA="$game" \
     SDL_AUDIODRIVER=dummy KESTRUNE_DOCUMENTS_DIR="$scratch/user/Documents" \
     KESTRUNE_REGISTRY_FILE="$scratch/user/registry" KESTRUNE_RUNTIME_DIR="$scratch/user" \
     "$@" "$exe")
}

# Callgrind's instruction totals of one run, one line per thread: "<role> <instructions>".
thread_totals() {
  local prefix=$1 file role
  for file in "$prefix"-[0-9]*; do
    role=other
    if [[ $file == *-01 ]]; then role=main
    elif grep -q "RenderThread::ExecuteFrame" "$file"; then role=render
    elif grep -q "AudioThreadTick" "$file"; then role=audio
    fi
    echo "$role $(awk '/^(totals|summary):/ {print $2; exit}' "$file")"
  done
}

# Callgrind counts only inside each thread's frame work: the main thread's game-loop pass, the
# render thread's frame, the job workers and the audio thread's tick (their waits between
# frames, which spin for as long as the other threads take, stay out).
callgrind_run() {
  local game=$1 frames=$2 out=$3
  run_game "$game" "$frames" valgrind --tool=callgrind --separate-threads=yes --collect-atstart=no \
    --toggle-collect='GameLoop::Loop()' --toggle-collect='RenderThread::ExecuteFrame(*' \
    --toggle-collect='JobScheduler::WorkerMain(*' --toggle-collect='*AudioThreadTick(*' \
    --callgrind-out-file="$out" >"$out.log" 2>&1
}

# Instructions per frame of each role between the two frame limits, for the games with 0 and
# $agents agents; the four runs go side by side.
frame_counts() {
  local n frames pids=()
  # A copy of the game each: two copies of the executable do not run the same game.
  for n in 0 "$agents"; do
    for frames in "$short" "$long"; do
      make_game "$scratch/game_${n}_$frames" "$n"
      callgrind_run "$scratch/game_${n}_$frames" "$frames" "$scratch/cg_${n}_${frames}" &
      pids+=($!)
    done
  done
  local failed=
  for n in "${pids[@]}"; do
    wait "$n" || failed=1
  done
  if [ -n "${failed:-}" ]; then
    echo "a callgrind run failed:" >&2
    for n in "$scratch"/cg_*.log; do tail -n 5 "$n" >&2; done
    exit 1
  fi
  for n in 0 "$agents"; do
    for frames in "$short" "$long"; do
      thread_totals "$scratch/cg_${n}_${frames}" | awk '{s[$1]+=$2} END {for (r in s) print r, s[r]}' \
        >"$scratch/totals_${n}_${frames}"
    done
    awk -v frames=$((long - short)) 'NR==FNR {a[$1]=$2; next} {d=($2-a[$1])/frames; all+=d; print $1, d} END {print "all", all}' \
      "$scratch/totals_${n}_${short}" "$scratch/totals_${n}_${long}" >"$scratch/frame_$n"
  done
}

# Calls into the device layer's draw in one callgrind file (names are compressed: "fn=(id) name" or
# "cfn=(id) name" the first time, the id alone after).
draw_calls() {
  awk '/^c?fn=/ { called = /^cfn=/; id = $1; sub(/^c?fn=/, "", id); rest = $0; sub(/^c?fn=[^ ]*( |$)/, "", rest)
                  if (rest != "") name[id] = rest
                  if (called) current = name[id]
                  next }
       /^calls=/ { if (current ~ /^GFXPlatformDraw\(/) { split($0, c, /[= ]/); total += c[2] } current = ""; next }
       END { print total + 0 }' "$1"
}

# Processor seconds (user + system) and wall seconds of a native run.
cpu_seconds() {
  local game=$1 frames=$2
  run_game "$game" "$frames" /usr/bin/time -f "cpu %U %S wall %e rss_kb %M" -o "$scratch/time" >/dev/null 2>&1
  awk '/^cpu/ {print $2 + $3, $5, $7}' "$scratch/time"
}

frame_part() {
  frame_counts
  grep -h "Scale bench:" "$scratch/cg_${agents}_${long}.log" || echo "(no agents report in the log)"
  local meshes=$((agents - agents / 5))
  awk -v n="$agents" -v meshes="$meshes" '
    NR==FNR {base[$1]=$2; next}
    {grown[$1]=$2}
    END {
      printf "steady frame, instructions per frame (%d agents added):\n", n
      for (r in grown) printf "  %-7s base %12.0f  grown %12.0f  per added agent %8.0f  per added mesh agent %8.0f\n",
        r, base[r], grown[r], (grown[r]-base[r])/n, (grown[r]-base[r])/meshes
      printf "goal main per added mesh agent < 2000: %s (%.0f)\n", (grown["main"]-base["main"])/meshes < 2000 ? "holds" : "fails", (grown["main"]-base["main"])/meshes
      printf "goal render per added mesh agent < 1000: %s (%.0f)\n", (grown["render"]-base["render"])/meshes < 1000 ? "holds" : "fails", (grown["render"]-base["render"])/meshes
      printf "goal %d-agent frame, all threads < 1500000: %s (%.0f, ratio %.2f)\n", n, grown["all"] < 1500000 ? "holds" : "fails", grown["all"], grown["all"]/1500000
      # With a shadow map per caster (the default): the base frame and the 500-agent frame.
      printf "goal base frame, all threads < 500000: %s (%.0f)\n", base["all"] < 500000 ? "holds" : "fails", base["all"]
      if (n == 500)
        printf "goal 500-agent frame with a map per caster, all threads < 20000000: %s (%.0f, ratio %.2f)\n",
          grown["all"] < 20000000 ? "holds" : "fails", grown["all"], grown["all"]/20000000
    }' "$scratch/frame_0" "$scratch/frame_$agents"
  # Draws: calls into the device layer's draw on the render thread, and the instructions of the
  # device layer itself (the state cache, the device and its host layer) per added draw.
  local draws=() layer=() n frames file
  for n in 0 "$agents"; do
    for frames in "$short" "$long"; do
      file=$(grep -l "RenderThread::ExecuteFrame" "$scratch/cg_${n}_${frames}"-[0-9]* | head -n 1 || true)
      draws+=("$(draw_calls "$file")")
      layer+=("$(callgrind_annotate --auto=no --threshold=100 "$file" 2>/dev/null | grep -E "^ *[0-9,]+ \(" |
        grep -E "Engine/Host/gfx/|render/device/" | awk '{gsub(",", "", $1); s += $1} END {print s + 0}')")
    done
  done
  awk -v f=$((long - short)) -v meshes="$meshes" -v b0="${draws[0]}" -v b1="${draws[1]}" -v g0="${draws[2]}" \
      -v g1="${draws[3]}" -v l0="${layer[0]}" -v l1="${layer[1]}" -v m0="${layer[2]}" -v m1="${layer[3]}" \
      -v rb="$(awk '$1 == "render" {print $2}' "$scratch/frame_0")" \
      -v rg="$(awk '$1 == "render" {print $2}' "$scratch/frame_$agents")" 'BEGIN {
      added = ((g1 - g0) - (b1 - b0)) / f
      if (added <= 0) { print "draws: none added"; exit }
      printf "draws per added mesh agent %.2f; render thread per added draw %.0f instructions, of which the device layer %.0f\n",
        added / meshes, (rg - rb) / added, ((m1 - m0) - (l1 - l0)) / f / added
    }'
  # Processor time per frame without valgrind: the same difference of two frame limits.
  local game="$scratch/game_${agents}_$long" a b
  a=$(cpu_seconds "$game" 200)
  b=$(cpu_seconds "$game" 1200)
  echo "$a $b" | awk '{printf "processor time per steady frame (%s agents): %.3f ms (wall %.3f ms), peak rss %d KB\n", "'"$agents"'", ($4-$1), ($5-$2), $6}'
  # Where the grown frame's main and render threads spend (inclusive of the start-up frames).
  for file in "$scratch/cg_${agents}_${long}"-[0-9]*; do
    if [[ $file == *-01 ]] || grep -q "RenderThread::ExecuteFrame" "$file"; then
      echo "top functions of ${file##*/} (self, frames ${long} runs):"
      callgrind_annotate --threshold=60 "$file" 2>/dev/null | grep -E "^ *[0-9,]+ \(" | head -14 || true
    fi
  done
}

archive_part() {
  local game="$scratch/synth" plain="$scratch/plain" archives=50 count=1024 size=24576
  cp -r "$build/sample-data" "$plain"
  cat >"$scratch/quiet_boot.lua" <<'EOF'
local io = rawget(_G, "io")
local show = io and function(text) io.write(text, "\n") io.flush() end or Print
function OnSetupAgent(agent) end
function sample()
  show("Scale bench: scene open; archive resources found: " .. tostring(ResourceExists("synth_000_000000.bin")) ..
       ", " .. tostring(ResourceExists("synth_049_001023.bin")))
end
SceneOpen("sample")
EOF
  "$build/tools/ScriptEncipher" "$scratch/quiet_boot.lua" "$plain/_boot.lua"
  cp -r "$plain" "$game"
  mkdir -p "$game/synth"
  local start=$(date +%s.%N)
  "$build/tools/SyntheticGame" write "$game/synth" $archives $count $size >"$scratch/write"
  local list="" i
  for ((i = 0; i < archives; ++i)); do list+=$(printf '"logical:<Synth>/synth_%03d.krar", ' $i); done
  cat >"$scratch/resdesc.lua" <<EOF
local set = CreateResourceLocationConfiguration("Synth")
set.logicalDestination = "<>"
set.enableMode = "constant"
set.priority = 90
set.localDir = _currentDirectory
set.gameDataArchives = { $list }
RegisterResourceLocationConfiguration(set)
EOF
  "$build/tools/ScriptEncipher" "$scratch/resdesc.lua" "$game/synth/_resdesc_synth.lua"
  echo "synthetic game: $archives archives, $((archives * count)) resources, $(awk '/data_bytes/ {printf "%.2f GB data", $2/1e9}' "$scratch/write"), $(awk '/index_bytes/ {printf "%.2f MB of indexes", $2/1e6}' "$scratch/write"), written in $(echo "$(date +%s.%N) - $start" | bc) s, $(du -sh "$game/synth" | cut -f1) on disk"
  "$build/tools/SyntheticGame" read-indexes "$game/synth" $archives >"$scratch/read"
  # Start-up: a run of 3 frames (the scene opens on the second); best wall time of 7 runs each,
  # the two games taking turns.
  local best_plain=1e9 best_synth=1e9 worst_plain=0 rss_plain=0 rss_synth=0 t
  for ((i = 0; i < 7; ++i)); do
    t=$(cpu_seconds "$plain" 3); best_plain=$(echo "$t" | awk -v b=$best_plain '{print ($2 < b ? $2 : b)}'); rss_plain=$(echo "$t" | awk '{print $3}')
    worst_plain=$(echo "$t" | awk -v w=$worst_plain '{print ($2 > w ? $2 : w)}')
    t=$(cpu_seconds "$game" 3); best_synth=$(echo "$t" | awk -v b=$best_synth '{print ($2 < b ? $2 : b)}'); rss_synth=$(echo "$t" | awk '{print $3}')
  done
  run_game "$game" 3 >"$scratch/synth_log" 2>&1 || true
  grep -h "Scale bench:" "$scratch/synth_log" || echo "warning: the synthetic game did not report its scene open"
  # The same start-ups and one round of the index read, counted in instructions.
  # The main thread only: the audio thread mixes for as long as the run lasts, whatever it does.
  local cg=(valgrind --tool=callgrind --separate-threads=yes)
  run_game "$plain" 3 "${cg[@]}" --callgrind-out-file="$scratch/cg_plain" >"$scratch/cg_plain.log" 2>&1 &
  local pid_plain=$!
  run_game "$game" 3 "${cg[@]}" --callgrind-out-file="$scratch/cg_synth" >"$scratch/cg_synth.log" 2>&1 &
  local pid_synth=$!
  # Only the read itself: the tool's own start reads no index.
  valgrind --tool=callgrind --collect-atstart=no --toggle-collect=main \
    --callgrind-out-file="$scratch/cg_read" "$build/tools/SyntheticGame" read-indexes "$game/synth" $archives 1 \
    >"$scratch/cg_read.log" 2>&1 || true
  wait $pid_plain $pid_synth || true
  local ir_plain ir_synth ir_read
  ir_plain=$(awk '/^(totals|summary):/ {print $2; exit}' "$scratch/cg_plain-01" 2>/dev/null || echo 0)
  ir_synth=$(awk '/^(totals|summary):/ {print $2; exit}' "$scratch/cg_synth-01" 2>/dev/null || echo 0)
  ir_read=$(awk '/^(totals|summary):/ {print $2; exit}' "$scratch/cg_read" 2>/dev/null || echo 0)
  awk -v p="$ir_plain" -v s="$ir_synth" -v r="$ir_read" -v n=$((archives * count)) 'BEGIN {
      if (p == 0 || s == 0 || r == 0) { print "instruction counts: a callgrind run failed"; exit }
      printf "instructions (main thread): start-up %.1f M with the archives, %.1f M without; added %.2f M (%.0f per resource) = %.2fx the index read and decode (%.2f M)\n",
        s/1e6, p/1e6, (s-p)/1e6, (s-p)/n, (s-p)/r, r/1e6
    }'
  echo "where the archives' share goes (instructions of each function itself, with the archives less without):"
  local run
  for run in plain synth; do
    callgrind_annotate --threshold=100 "$scratch/cg_$run-01" 2>/dev/null | grep -E "^ *[0-9,]+ \(" |
      sed -E 's/^ *([0-9,]+) \([^)]*\) +/\1\t/' | tr -d ',' >"$scratch/self_$run" || true
  done
  awk -F'\t' 'NR==FNR {a[$2]=$1; next} {d=$1-a[$2]; if (d > 0) printf "%12d  %s\n", d, substr($2, 1, 150)}' \
    "$scratch/self_plain" "$scratch/self_synth" | sort -rn | awk 'NR <= 12'
  # The archives' resources must be found: the engine's console names mounted archive locations.
  awk -v p=$best_plain -v s=$best_synth -v wp=$worst_plain -v rp=$rss_plain -v rs=$rss_synth '
    /read_seconds/ {r=$2} /index_bytes/ {ib=$2}
    END {
      printf "read the %d archives'"'"' indexes from disk and decode their entries: %.2f ms (%.2f MB)\n", 50, r*1000, ib/1e6
      printf "start-up to the open scene: %.0f ms with the archives, %.0f ms without; added %.1f ms = %.2fx the index read\n", s*1000, p*1000, (s-p)*1000, (s-p)/r
      printf "goal start-up within 2x the index read: whole start-up %.1fx (%s), the archives'"'"' share %.2fx (%s)\n", s/r, s/r < 2 ? "holds" : "fails", (s-p)/r, (s-p)/r < 2 ? "holds" : "fails"
      if ((s-p < 0 ? p-s : s-p) < wp-p)
        printf "  (the wall-time share lies within the spread of the runs without archives, %.0f ms; the instruction counts above are the steady figure)\n", (wp-p)*1000
      printf "peak memory: %.1f MB with the archives, %.1f MB without; added %.2f MB = %.2fx the indexes (goal under 2x: %s)\n", rs/1024, rp/1024, (rs-rp)/1024, (rs-rp)*1024/ib, (rs-rp)*1024/ib < 2 ? "holds" : "fails"
    }' "$scratch/read"
}

case $part in
  frame) frame_part ;;
  archives) archive_part ;;
  *) frame_part; archive_part ;;
esac
