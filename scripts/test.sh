#!/usr/bin/env bash
# Installs what is needed, builds the engine with its tests, benchmarks and fuzz targets,
# and runs every test through CTest.
#   --asan   build and test with AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)
#   --tsan   build and test with ThreadSanitizer (build-tsan/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=default
for arg in "$@"; do
  case "$arg" in
    --asan) mode=asan ;;
    --tsan) mode=tsan ;;
    *) echo "usage: $0 [--asan|--tsan]" >&2; exit 2 ;;
  esac
done

bash "$root/scripts/setup-deps.sh"

case "$mode" in
  default) dir="$root/build"; opts=() ;;
  asan) dir="$root/build-asan"; opts=(-DENGINE_SANITIZE=ON -DENGINE_BUILD_BENCH=OFF) ;;
  tsan) dir="$root/build-tsan"; opts=(-DENGINE_TSAN=ON -DENGINE_BUILD_BENCH=OFF) ;;
esac

bash "$root/scripts/build.sh" "$dir" "${opts[@]}"
cd "$dir"
# SDL audio output opens its dummy device; the sound tests render through the null output.
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
ctest --output-on-failure -j "${ENGINE_JOBS:-$(nproc)}" --timeout 600
