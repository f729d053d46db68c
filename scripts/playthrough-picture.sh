#!/usr/bin/env bash
# Plays the sample game through in a 1280x720 window under Xvfb (the play-through test of the
# real executable) and keeps the screenshot the game takes at its "choices" checkpoint (its "walk" one when the
# dialog does not run) as
# docs/playthrough.png, the picture the README shows.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${ENGINE_BUILD_DIR:-$root/build}
bash "$root/scripts/setup-deps.sh"
if [ -f "$dir/build.ninja" ]; then
  cmake --build "$dir" -j "${ENGINE_JOBS:-$(nproc)}" --target GameEngine sample_data test_script
else
  bash "$root/scripts/build.sh" "$dir"
fi
"$dir/tests/test_script" --gtest_filter='PlaythroughTest.TheWindowedRunEndsAndLeavesItsScreenshots'
shots="$dir/playthrough/window"
shot="$shots/playthrough_choices.png"
[ -f "$shot" ] || shot="$shots/playthrough_walk.png"
cp "$shot" "$root/docs/playthrough.png"
echo "docs/playthrough.png written"
