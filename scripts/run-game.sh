#!/usr/bin/env bash
# Installs what is needed, builds the engine and runs it on the sample game in sample/.
# Without a display (or with ENGINE_HEADLESS=1) it runs headless; the sample ends by itself once
# played through, and a bound on the frames stops any run that would not.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup-deps.sh"
bash "$root/scripts/build.sh" "$root/build-run" -DENGINE_BUILD_TESTS=OFF -DENGINE_BUILD_BENCH=OFF
if [ -z "${DISPLAY:-}" ]; then
  export ENGINE_HEADLESS=${ENGINE_HEADLESS:-1}
fi
export ENGINE_FRAME_LIMIT=${ENGINE_FRAME_LIMIT:-3000}
# The sample game as the engine reads it: its scripts enciphered by the build.
export ENGINE_GAME_DATA=${ENGINE_GAME_DATA:-$root/build-run/sample-data}
# The game's screenshots (the sample takes one at each checkpoint) go to this folder; a run
# without it takes none.
export ENGINE_SCREENSHOT_DIR=${ENGINE_SCREENSHOT_DIR:-$root/build-run/screenshots}
mkdir -p "$ENGINE_SCREENSHOT_DIR"
cd "$ENGINE_GAME_DATA"
exec "$root/build-run/bin/GameEngine" "$@"
