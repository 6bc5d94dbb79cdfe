#!/usr/bin/env bash
# Installs what is missing, builds the library twice (optimised, and with
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test in both.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=$(nproc)

bash tools/install_deps.sh

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKV_BENCH=ON
cmake --build build/release -j"$JOBS"
(cd build/release && ctest --output-on-failure -j"$JOBS")

cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_SANITIZE=ON
cmake --build build/asan -j"$JOBS"
(cd build/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
   UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j"$JOBS")

if [ -x tools/extra_checks.sh ]; then bash tools/extra_checks.sh; fi
echo "all test builds passed in $ROOT"
