#!/usr/bin/env bash
# Installs what is needed, builds the engine with its tests, benchmarks and fuzz targets,
# and runs every test through CTest.
#   --asan   build and test with AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)
#   --tsan   build and test with ThreadSanitizer (build-tsan/)
#   --fuzz   only the libFuzzer build with clang (build-fuzz/), each target run over its corpus
# The default run replays every fuzz corpus through the gcc build's replay driver; ENGINE_FUZZ_BUILD=1
# adds the clang libFuzzer build and its replay (a second build of the whole engine, kept out of
# the CI budget).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=default
for arg in "$@"; do
  case "$arg" in
    --asan) mode=asan ;;
    --tsan) mode=tsan ;;
    --fuzz) mode=fuzz ;;
    *) echo "usage: $0 [--asan|--tsan|--fuzz]" >&2; exit 2 ;;
  esac
done

bash "$root/scripts/setup-deps.sh"

case "$mode" in
  # No debug information in the test build: it is the largest share of the CI time, and a
  # failure is reproduced in a developer's own build (scripts/build.sh keeps -g).
  # The engine at -O1: a third less compile time than -O2 for the same results (floating point
  # is never contracted or reassociated), and the tests do not time it.
  default) dir="$root/build"; opts=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -DNDEBUG") ;;
  asan) dir="$root/build-asan"; opts=(-DENGINE_SANITIZE=ON -DENGINE_BUILD_BENCH=OFF) ;;
  tsan) dir="$root/build-tsan"; opts=(-DENGINE_TSAN=ON -DENGINE_BUILD_BENCH=OFF) ;;
  fuzz) dir="$root/build-fuzz"; opts=() ;;
esac

# The libFuzzer targets, built with clang, each replaying its seed corpus once.
fuzz_build() {
  local fuzz_dir="$root/build-fuzz"
  # -O1 without debug information: the replay needs the sanitizers, not speed or a debugger,
  # and this second build of the engine must stay cheap in CI.
  CC=clang CXX=clang++ bash "$root/scripts/build.sh" "$fuzz_dir" -DENGINE_BUILD_FUZZ=ON \
    -DENGINE_BUILD_TESTS=OFF -DENGINE_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Release \
    "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O1 -DNDEBUG"
  for target in "$fuzz_dir"/fuzz/fuzz_*; do
    name=$(basename "$target"); name=${name#fuzz_}
    if [ -d "$root/fuzz/corpus/$name" ]; then
      # Leak checks belong to the sanitizer test suite; here a target's process-long singletons
      # would read as leaks at exit, so the replay checks crashes and memory errors only.
      ASAN_OPTIONS=detect_leaks=0 "$target" -runs=0 "$root/fuzz/corpus/$name" >/dev/null 2>&1 || { echo "fuzz target $name failed on its corpus" >&2; exit 1; }
    fi
  done
}

if [ "$mode" = fuzz ]; then
  fuzz_build
  exit 0
fi

bash "$root/scripts/build.sh" "$dir" "${opts[@]}"
cd "$dir"
# SDL audio output opens its dummy device; the sound tests render through the null output.
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
# Races inside libraries that are not built with the thread sanitizer are not ours to report.
if [ "$mode" = tsan ]; then
  export TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp${TSAN_OPTIONS:+ $TSAN_OPTIONS}"
fi
# Leaks inside system libraries (scripts/lsan.supp) are not ours to report either.
if [ "$mode" = asan ]; then
  export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
fi
ctest --output-on-failure -j "${ENGINE_JOBS:-$(nproc)}" --timeout 600
if [ "$mode" = default ] && [ "${ENGINE_FUZZ_BUILD:-0}" = 1 ] && command -v clang++ >/dev/null; then
  fuzz_build
fi
