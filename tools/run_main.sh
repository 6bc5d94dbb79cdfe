#!/usr/bin/env bash
# Installs what is missing, builds the library and groupshot, and merges the
# sample burst: every person gets the face the engine prefers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)"
mkdir -p build/sample
build/release/groupshot samples/frame_00*.jpg -o build/sample/merged.jpg --thumbs build/sample/thumbs --score
echo "result: $PWD/build/sample/merged.jpg (thumbnails and a before/after sheet in $PWD/build/sample/thumbs)"
