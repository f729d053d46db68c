#!/usr/bin/env bash
# Runs the README's run command (scripts/run-game.sh) many times in a row in 1280x720 windows under
# Xvfb, on Mesa's llvmpipe and softpipe side by side, and checks every run as a player would see it:
# the run ends with exit code 0, its closing line counts frames presented to the window, the game's
# checkpoint screenshots are there, and none of them is (nearly) black: the sample's sky is black, so
# a good picture is about 30% lit and one under 20% fails.
# Usage: window-runs.sh [RUNS] (50). Each run gets a fresh HOME and its own copy of the built sample
# game; a failed run's folder is kept in build-run/window-runs/<driver>-<n>/, good ones are removed.
# softpipe draws a 1280x720 frame of the sample in 1-4 s, so a whole play-through takes it 5-12
# minutes; its runs go in WINDOW_LANES_SOFTPIPE (6) lanes side by side, each on a display of its
# own, llvmpipe's in WINDOW_LANES_LLVMPIPE (1). On a machine too loaded for softpipe to draw a frame
# within 5 s the game clock counts each frame as a hitch (no time) and the sample stalls:
# WINDOW_FRAMES_SOFTPIPE (3000, the whole sample) bounds the frames of a softpipe run.
# WINDOW_TIMEOUT (2400 s) bounds one run; WINDOW_DRIVERS ("llvmpipe softpipe") picks the drivers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-50}
case "$runs" in ''|*[!0-9]*|0) echo "usage: $0 [RUNS]" >&2; exit 2 ;; esac

# Builds build-run/ once (the run command does it again each time, finding nothing to do).
ENGINE_HEADLESS=1 ENGINE_FRAME_LIMIT=1 bash "$root/scripts/run-game.sh" >/dev/null 2>&1 || true
[ -x "$root/build-run/bin/GameEngine" ] || { echo "window-runs: build-run/bin/GameEngine was not built" >&2; exit 1; }
out="$root/build-run/window-runs"
drivers=${WINDOW_DRIVERS:-llvmpipe softpipe}
mkdir -p "$out"
for driver in $drivers; do rm -rf "$out/$driver"-* "$out/$driver.txt"; done

# Share of pixels of a PNG that are not black (any channel above 16), as a whole percentage. The
# engine writes 8-bit RGB or RGBA images; all five row filters are undone here.
not_black_percent() {
  python3 - "$1" <<'EOF'
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
if data[:8] != b'\x89PNG\r\n\x1a\n':
    print(0); sys.exit()
pos, idat, width, height, channels = 8, b'', 0, 0, 0
while pos + 8 <= len(data):
    length, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    if kind == b'IHDR':
        width, height, depth, colour = struct.unpack('>IIBB', body[:10])
        channels = {2: 3, 6: 4}.get(colour, 0)
        if depth != 8 or channels == 0:
            print(0); sys.exit()
    elif kind == b'IDAT':
        idat += body
    pos += 12 + length
raw = zlib.decompress(idat)
stride = width * channels
prev = bytearray(stride)
lit = 0
for y in range(height):
    kind = raw[y * (stride + 1)]
    row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for x in range(stride if kind else 0):
        a = row[x - channels] if x >= channels else 0
        b = prev[x]
        c = prev[x - channels] if x >= channels else 0
        if kind == 1: row[x] = (row[x] + a) & 255
        elif kind == 2: row[x] = (row[x] + b) & 255
        elif kind == 3: row[x] = (row[x] + (a + b) // 2) & 255
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            row[x] = (row[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    lit += sum(1 for r, g, b in zip(row[0::channels], row[1::channels], row[2::channels]) if r > 16 or g > 16 or b > 16)
    prev = row
print(lit * 100 // max(1, width * height))
EOF
}

# One run: driver, number, display. Prints a line; returns 1 on a bad run.
one_run() {
  local driver=$1 n=$2 display=$3
  local dir="$out/$driver-$n" frames=3000
  [ "$driver" = softpipe ] && frames=${WINDOW_FRAMES_SOFTPIPE:-3000}
  mkdir -p "$dir/home"
  cp -r "$root/build-run/sample-data" "$dir/game"
  local rc=0
  (cd "$dir" && env HOME="$dir/home" DISPLAY=":$display" LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER="$driver" \
     ENGINE_GAME_DATA="$dir/game" ENGINE_SCREENSHOT_DIR="$dir/shots" ENGINE_FRAME_LIMIT="$frames" timeout "${WINDOW_TIMEOUT:-2400}" bash "$root/scripts/run-game.sh" >"$dir/output.txt" 2>&1) || rc=$?
  local why=""
  local closing
  closing=$(grep -a "GameEngine: .*exit code" "$dir/output.txt" | tail -n 1 || true)
  if [ "$rc" -ne 0 ]; then
    why="exit code $rc"
  elif ! [[ "$closing" =~ ,\ ([0-9]+)\ presented ]] || [ "${BASH_REMATCH[1]}" -eq 0 ]; then
    why="no frames presented ($closing)"
  else
    local shots=("$dir"/shots/playthrough_*.png)
    if [ ! -e "${shots[0]}" ]; then
      why="no screenshots"
    else
      local least=100 shot percent
      for shot in "${shots[@]}"; do
        percent=$(not_black_percent "$shot")
        [ "$percent" -lt "$least" ] && least=$percent
      done
      [ "$least" -lt 20 ] && why="a screenshot is ${least}% lit"
    fi
  fi
  if [ -n "$why" ]; then
    echo "$driver run $n: FAILED: $why (kept in $dir)"
    return 1
  fi
  echo "$driver run $n: ok (${closing#*GameEngine: })"
  rm -rf "$dir"
}

# One lane: runs first, first+lanes, ... of a driver, one after another on its own display.
lane_runs() {
  local driver=$1 display=$2 first=$3 lanes=$4 failed=0 n
  Xvfb ":$display" -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
  local xvfb=$!
  sleep 1
  for ((n = first; n <= runs; n += lanes)); do
    one_run "$driver" "$n" "$display" || failed=$((failed + 1))
  done
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  [ "$failed" -eq 0 ]
}

# A driver's lanes side by side; its summary counts the good runs.
driver_runs() {
  local driver=$1 display=$2 lanes=$3 lane pids=() failed=0
  for ((lane = 1; lane <= lanes; ++lane)); do
    lane_runs "$driver" $((display + lane - 1)) "$lane" "$lanes" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  echo "$driver: $(grep -c ': ok' "$out/$driver.txt" || true) of $runs runs good"
  [ "$failed" -eq 0 ]
}

status=0 pids=()
for driver in $drivers; do
  lanes=1 display=170
  [ "$driver" = llvmpipe ] && display=140
  [ "$driver" = softpipe ] && display=150
  [ "$driver" = llvmpipe ] && lanes=${WINDOW_LANES_LLVMPIPE:-1}
  [ "$driver" = softpipe ] && lanes=${WINDOW_LANES_SOFTPIPE:-6}
  driver_runs "$driver" "$display" "$lanes" >>"$out/$driver.txt" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for driver in $drivers; do cat "$out/$driver.txt"; done
exit $status
