#!/usr/bin/env bash
# Installs the Debian packages the builds, tests and benchmarks need: the
# host toolchain and peers, clang for the fuzzers, and the 32-bit ARM cross
# compiler with qemu and the armhf multiarch libraries.
set -euo pipefail
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
HOST_PKGS="cmake g++ make pkg-config libgtest-dev libbenchmark-dev \
  libturbojpeg0-dev libjpeg62-turbo-dev libexif-dev libopencv-dev libyuv-dev \
  openjdk-17-jdk-headless libimage-exiftool-perl clang libclang-rt-14-dev \
  g++-arm-linux-gnueabihf qemu-user libmaxflow-dev libjpeg-turbo-progs opencv-data"
ARM_PKGS="libjpeg62-turbo-dev:armhf libturbojpeg0-dev:armhf libexif-dev:armhf \
  libgtest-dev:armhf libstdc++6:armhf"
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  $SUDO dpkg --add-architecture armhf
fi
missing=""
for p in $HOST_PKGS $ARM_PKGS; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y $missing
fi
