#!/usr/bin/env bash
# Installs what is needed, builds the engine with its tests, benchmarks and fuzz targets,
# and runs every test through CTest.
#   --asan   build and test with AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)
#   --tsan   build and test with ThreadSanitizer (build-tsan/)
#   --coverage
#            build with gcov line counts and run every test (build-coverage/), then print line
#            coverage per area and write the lines no test runs, file by file, to
#            build-coverage/coverage/uncovered.txt (a reading aid: nothing fails on a figure)
#   --fuzz   only the libFuzzer build with clang (build-fuzz/), each target run over its corpus
#   --fuzz --time SECONDS
#            the same build, then every target fuzzed for SECONDS (working corpus and findings in
#            build-fuzz/fuzz-runs/<Name>/), printing each one's executions, rate and findings;
#            ENGINE_FUZZ_TARGETS (names, space-separated) limits the run to those targets;
#            ENGINE_FUZZ_JOBS (1) runs that many targets at once
# The default run replays every fuzz corpus through the gcc build's replay driver; ENGINE_FUZZ_BUILD=1
# adds the clang libFuzzer build and its replay (a second build of the whole engine, kept out of
# the CI budget). The default run then adds the sanitizer pass (build-asan-pass/): the engine,
# the sample's data, the replay driver and the save tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer at -O1 without debug information, running the fuzz replays, the
# sample run and the real executable's save tests; ENGINE_SANITIZER_PASS=0 leaves it out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=default
fuzz_time=
while [ $# -gt 0 ]; do
  case "$1" in
    --asan) mode=asan ;;
    --tsan) mode=tsan ;;
    --coverage) mode=coverage ;;
    --fuzz) mode=fuzz ;;
    --time)
      shift
      case "${1:-}" in ''|*[!0-9]*) echo "--time takes a number of seconds" >&2; exit 2 ;; esac
      fuzz_time=$1 ;;
    *) echo "usage: $0 [--asan|--tsan|--coverage|--fuzz [--time SECONDS]]" >&2; exit 2 ;;
  esac
  shift
done
if [ -n "$fuzz_time" ] && [ "$mode" != fuzz ]; then
  echo "--time goes with --fuzz" >&2
  exit 2
fi
# Undefined behaviour ends a fuzz run as a finding, as a memory error does (the build also
# compiles it so); leak checks belong to the sanitizer test suite: a target's process-long
# singletons would read as leaks at exit. Freed memory is kept rather than handed back to the
# system every few seconds: each hand-back flushed every processor's address cache and faulted
# the pages in again, up to half of a target's time on this kind of virtual machine.
fuzz_env=(ASAN_OPTIONS=detect_leaks=0:allocator_release_to_os_interval_ms=-1:malloc_context_size=8 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1)

if [ "$mode" = coverage ]; then
  export ENGINE_WITH_COVERAGE=1
fi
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
  # -O1 as in the default run, so that the tests' timing is the same; gcov counts lines all the same.
  coverage) dir="$root/build-coverage"; opts=(-DENGINE_COVERAGE=ON -DENGINE_BUILD_BENCH=OFF
            "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -DNDEBUG") ;;
esac

# The libFuzzer targets, built with clang, each replaying its seed corpus once.
fuzz_build() {
  local fuzz_dir="$root/build-fuzz"
  # -O2 without debug information: fuzzing for a set time wants executions (a tenth to twice as
  # many a second as at -O1); this build stays out of CI.
  CC=clang CXX=clang++ bash "$root/scripts/build.sh" "$fuzz_dir" -DENGINE_BUILD_FUZZ=ON \
    -DENGINE_BUILD_TESTS=OFF -DENGINE_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Release \
    "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG"
  for target in "$fuzz_dir"/fuzz/fuzz_*; do
    name=$(basename "$target"); name=${name#fuzz_}
    if [ -d "$root/fuzz/corpus/$name" ]; then
      env "${fuzz_env[@]}" "$target" -runs=0 "$root/fuzz/corpus/$name" >/dev/null 2>&1 || { echo "fuzz target $name failed on its corpus" >&2; exit 1; }
    fi
  done
}

# Every target fuzzed for the given time, ENGINE_FUZZ_JOBS (1) of them at once: a fresh working
# corpus seeded from fuzz/corpus/<Name>/, findings (crashes, undefined behaviour, hangs of 25 s,
# memory blow-ups) kept beside it. Prints one line per target; fails when any target found something.
fuzz_one() {
  local seconds=$1 target=$2 name=$3 fuzz_dir="$root/build-fuzz"
  local work="$fuzz_dir/fuzz-runs/$name"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/findings"
  local seeds=()
  [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  # -detect_leaks=0: with leak checks off, libFuzzer would still run every input that kept a
  # block a second time, tracing its blocks (a third of some targets' time).
  (cd "$work" && env "${fuzz_env[@]}" "$target" -max_total_time="$seconds" -timeout=25 -detect_leaks=0 -print_final_stats=1 \
    -artifact_prefix="$work/findings/" "$work/corpus" "${seeds[@]}" >"$work/log.txt" 2>&1) || true
  local runs rate findings
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log.txt" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log.txt" | tail -1)
  findings=$(find "$work/findings" -type f | wc -l)
  printf '%-24s %12s executions %8s/s  findings %d%s\n' "$name" "${runs:-?}" "${rate:-?}" "$findings" \
    "$([ "$findings" -gt 0 ] && echo " (build-fuzz/fuzz-runs/$name/findings, log.txt)")"
  [ "$findings" -eq 0 ]
}

fuzz_timed() {
  local seconds=$1 jobs=${ENGINE_FUZZ_JOBS:-1} failed=0 running=0
  case "$jobs" in ''|*[!0-9]*|0) echo "ENGINE_FUZZ_JOBS takes a positive number" >&2; return 2 ;; esac
  for target in "$root/build-fuzz"/fuzz/fuzz_*; do
    name=$(basename "$target"); name=${name#fuzz_}
    if [ -n "${ENGINE_FUZZ_TARGETS:-}" ] && [[ " $ENGINE_FUZZ_TARGETS " != *" $name "* ]]; then
      continue
    fi
    if [ "$running" -ge "$jobs" ]; then
      wait -n || failed=1
      running=$((running - 1))
    fi
    fuzz_one "$seconds" "$target" "$name" &
    running=$((running + 1))
  done
  while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
  done
  return $failed
}

if [ "$mode" = fuzz ]; then
  fuzz_build
  if [ -n "$fuzz_time" ]; then
    fuzz_timed "$fuzz_time"
  fi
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
  # This toolchain's leak checker guesses the size of a library's dynamic thread-local block
  # from the bytes before it when the block starts 16 bytes into a page; the guess reads
  # garbage and its scan crashes at exit (seen with Mesa's driver). Only libraries loaded at
  # run time have such blocks; ours live in static thread-local storage, which is still scanned.
  export ASAN_OPTIONS="intercept_tls_get_addr=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
fi
if [ "$mode" = coverage ]; then
  # Counts from an earlier run would add up with this one's.
  find "$dir" -name '*.gcda' -delete
  status=0
  ctest --output-on-failure -j "${ENGINE_JOBS:-$(nproc)}" --timeout 600 || status=$?
  python3 "$root/scripts/coverage-report.py" "$root" "$dir" "$dir/coverage"
  exit $status
fi
ctest --output-on-failure -j "${ENGINE_JOBS:-$(nproc)}" --timeout 600
if [ "$mode" = default ] && [ "${ENGINE_FUZZ_BUILD:-0}" = 1 ] && command -v clang++ >/dev/null; then
  fuzz_build
fi

# The sanitizer pass of the default run: only what the tests below need is built, and the
# executable's tests that draw in a window (software rasteriser, minutes a frame under the
# sanitizers) stay with the full --asan run.
sanitizer_pass() {
  local pass_dir="$root/build-asan-pass" jobs=${ENGINE_JOBS:-$(nproc)}
  local pass_opts=(-DENGINE_SANITIZE=ON -DENGINE_BUILD_BENCH=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -DNDEBUG"
                   "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -DNDEBUG")
  mkdir -p "$pass_dir"
  (
    exec 9>"$pass_dir/.build.lock"
    flock 9
    if [ ! -f "$pass_dir/build.ninja" ]; then
      cmake -S "$root" -B "$pass_dir" -G Ninja "${pass_opts[@]}" >/dev/null
    else
      cmake "$pass_dir" "${pass_opts[@]}" >/dev/null
    fi
    cmake --build "$pass_dir" -j "$jobs" --target GameEngine ScriptEncipher sample_data fuzz_replay test_save
  )
  cd "$pass_dir"
  LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}" \
    ctest --output-on-failure -j "$jobs" --timeout 600 -R '^fuzz_replay_|^sample_run_prints_no_bare_hash$|^SaveGameExecutableTest\.'
}
if [ "$mode" = default ] && [ "${ENGINE_SANITIZER_PASS:-1}" != 0 ]; then
  sanitizer_pass
fi
