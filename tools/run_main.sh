#!/usr/bin/env bash
# Installs what is missing and builds the library.  The command-line runner
# of the whole merge is added by the application-layer work.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j"$(nproc)"
if [ -x build/release/tools/kv_merge ]; then
  build/release/tools/kv_merge ../shared/data/bursts/group-stairs-7 build/merged.jpg
fi
