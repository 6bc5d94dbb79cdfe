#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
set -euo pipefail
PKGS="cmake g++ make pkg-config libgtest-dev libbenchmark-dev \
  libturbojpeg0-dev libjpeg62-turbo-dev libexif-dev libopencv-dev libyuv-dev \
  openjdk-17-jdk-headless libimage-exiftool-perl"
missing=""
for p in $PKGS; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y $missing
fi
