#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test:
#   release   optimised host build (benchmarks built, not run) + Java tests
#   asan      AddressSanitizer + UndefinedBehaviorSanitizer, leak detection on
#   tsan      ThreadSanitizer
#   arm       32-bit ARM (ARMv7-A hard float) cross build, tests under qemu-arm
#   fuzz      clang libFuzzer targets, bounded runs over the committed corpora
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)
bash tools/install_deps.sh

step() {  # name, then the command; prints how long each step took
  local name=$1; shift
  local t0=$SECONDS
  echo "=== $name"
  "$@"
  echo "=== $name: $((SECONDS - t0)) s"
}

build() {  # dir, cmake options...
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j"$JOBS"
}
mkdir -p build

release() {
  build build/release -DCMAKE_BUILD_TYPE=Release -DKV_BENCH=ON
  (cd build/release && ctest --output-on-failure -j"$JOBS")
}
asan() {
  build build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_SANITIZE=ON
  (cd build/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
     UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j"$JOBS")
}
tsan() {
  build build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_TSAN=ON -DKV_PEERS=OFF
  (cd build/tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/../../tools/tsan.supp \
     ctest --output-on-failure -j"$JOBS" -LE nothreads)
}
arm() {
  build build/arm -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake -DCMAKE_BUILD_TYPE=Release
  (cd build/arm && ctest --output-on-failure -j"$JOBS" -LE noarm)
}
fuzz() {
  cmake -S . -B build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_FUZZ=ON -DKV_SANITIZE=ON -DKV_PEERS=OFF >build/fuzz.configure.log 2>&1 \
    || { cat build/fuzz.configure.log; return 1; }
  cmake --build build/fuzz -j"$JOBS" --target fuzz_all
  (cd build/fuzz && ctest --output-on-failure -j"$JOBS" -L fuzz)
}

step release release
step asan asan
step tsan tsan
step arm arm
step fuzz fuzz
echo "all test builds passed"
