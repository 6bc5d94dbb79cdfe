#!/usr/bin/env bash
# groupshot killed (SIGKILL) the moment its output is created: what is at
# -o afterwards is the old result or a whole new JPEG, never a part of one,
# with and without an old result there.
#   check_kill.sh GROUPSHOT KILL_ON_CREATE SAMPLES_DIR WORK_DIR DJPEG
set -u
gs=$1 killer=$2 samples=$3 work=$4 djpeg=$5
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
pass() { echo "PASS $*"; }
# A sanitizer runtime preloaded for the program stays out of the tools.
preload=${LD_PRELOAD:-}
unset LD_PRELOAD
rm -rf "$work" && mkdir -p "$work/in"
cp "$samples/frame_001.jpg" "$samples/frame_002.jpg" "$samples/frame_003.jpg" "$work/in/"
for round in 1 2 3; do
  for start in old none; do
    out="$work/out-$round-$start"
    rm -rf "$out" && mkdir -p "$out"
    [ $start = old ] && cp "$samples/frame_004.jpg" "$out/result.jpg"
    before=$( [ -f "$out/result.jpg" ] && sha256sum <"$out/result.jpg")
    what=$("$killer" "$out" env LD_PRELOAD="$preload" "$gs" "$work"/in/*.jpg -o "$out/result.jpg" 2>/dev/null)
    krc=$?
    if [ $krc -ne 0 ]; then
      fail "round $round ($start): not killed while saving: $what"
      continue
    fi
    now=$( [ -f "$out/result.jpg" ] && sha256sum <"$out/result.jpg")
    if [ "$now" = "$before" ]; then
      pass "round $round ($start): $what; -o is as before"
    elif "$djpeg" -outfile /dev/null "$out/result.jpg" 2>/dev/null; then
      pass "round $round ($start): $what; -o is a whole new JPEG"
    else
      fail "round $round ($start): $what; -o holds a partial file of $(stat -c %s "$out/result.jpg") bytes"
    fi
  done
done
echo "done: $failures failed"
[ $failures -eq 0 ]
