#!/usr/bin/env bash
# The main job end to end: groupshot on the sample burst must exit 0 and
# write a JPEG that decodes, has the input's size and EXIF, and differs from
# the reference frame only near the faces, where at least one person got a
# face from another frame when the engine chose one.
#   check_groupshot.sh GROUPSHOT GROUPSHOT_DIFF SAMPLES_DIR WORK_DIR DJPEG EXIFTOOL
set -u
groupshot=$1 diff_tool=$2 samples=$3 work=$4 djpeg=$5 exiftool=$6
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
pass() { echo "PASS $*"; }

rm -rf "$work" && mkdir -p "$work"
out="$work/OUT.jpg"
KV_LOG_FILE="$work/log.txt" "$groupshot" "$samples"/frame_00*.jpg -o "$out" --thumbs "$work/thumbs" \
  >"$work/stdout.txt" 2>"$work/stderr.txt"
rc=$?
grep -v '^[DIWE]/' "$work/stderr.txt" | tail -5
cat "$work/stdout.txt"
if [ $rc -ne 0 ]; then
  fail "groupshot exit code $rc"
else
  pass "groupshot exit code 0"
fi
# The merged photo lies in the reference frame's geometry: the frame the
# program says it took.
ref=$(sed -n 's/^reference frame [0-9]* (\(.*\)): .*/\1/p' "$work/stdout.txt" | head -1)
if [ -n "$ref" ] && [ -f "$ref" ]; then
  pass "reference frame named: $(basename "$ref")"
else
  fail "no reference frame named in the output"
  ref="$samples/frame_001.jpg"
fi
refname=$(basename "$ref")
refindex=$(sed -n 's/^reference frame \([0-9]*\) .*/\1/p' "$work/stdout.txt" | head -1)
# The program's persons: each one's reference face box (from the library's
# log) and whether it was given another frame's face (from the program's
# lines), for groupshot_diff to match against faces.csv.
persons_of() {  # log stdout -> "l t r b chosen" lines
  paste -d' ' \
    <(sed -n 's/.*CDrumvale::Process person [0-9]* at (\([-0-9]*\), \([-0-9]*\), \([-0-9]*\), \([-0-9]*\)).*/\1 \2 \3 \4/p' "$1") \
    <(sed -n 's/^person [0-9]*: .*using frame \([0-9]*\)$/\1/p' "$2" | awk -v r="${refindex:-0}" '{print ($1 != r)}')
}
persons_of "$work/log.txt" "$work/stdout.txt" >"$work/persons.txt"

if [ -s "$out" ] && "$djpeg" -pnm -outfile "$work/out.ppm" "$out" && "$djpeg" -pnm -outfile "$work/ref.ppm" "$ref"; then
  pass "result decodes"
  size_of() { head -c 64 "$1" | tr '\n' ' ' | awk '{print $2 "x" $3}'; }
  if [ "$(size_of "$work/out.ppm")" = "$(size_of "$work/ref.ppm")" ]; then
    pass "size $(size_of "$work/out.ppm") as the input"
  else
    fail "size $(size_of "$work/out.ppm"), input $(size_of "$work/ref.ppm")"
  fi
  if [ "$exiftool" = none ]; then
    fail "exiftool not found (libimage-exiftool-perl)"
  else
    want=$("$exiftool" -s -s -s -Make -Model "$ref")
    got=$("$exiftool" -s -s -s -Make -Model "$out")
    if [ -n "$want" ] && [ "$want" = "$got" ]; then
      pass "EXIF Make and Model kept: $(echo $got)"
    else
      fail "EXIF Make and Model: got '$(echo $got)', input '$(echo $want)'"
    fi
  fi
  report=$("$diff_tool" "$work/ref.ppm" "$work/out.ppm" "$samples/faces.csv" "$refname" "$work/persons.txt")
  drc=$?
  echo "$report"
  if [ $drc -eq 0 ]; then
    pass "equal to the reference frame away from the faces"
  else
    fail "differs from the reference frame away from the faces"
  fi
  # Persons the engine gave a face of another frame than the reference.
  others=$(grep 'using frame [0-9]' "$work/stdout.txt" | grep -vc "using frame ${refindex:-0}\$")
  replaced=$(echo "$report" | awk '/^replaced/ {print $2}')
  # A box that changed although its person kept the reference face must lie
  # beside a replaced person: a replaced region takes in what moved near the
  # face (a neighbour's changed expression included).
  unchosen=$(echo "$report" | awk '/^unchosen/ {print $2}')
  takenin=$(echo "$report" | awk '/^unchosen/ {print $4}')
  if [ "$others" -gt 0 ] && [ "${replaced:-0}" -lt 1 ]; then
    fail "$others person(s) took another frame's face, no face box changed"
  elif [ -z "$unchosen" ] || [ "$unchosen" -gt "${takenin:-0}" ]; then
    fail "${replaced} face boxes changed, $others person(s) took another frame's face, ${unchosen:-?} box(es) changed away from them"
  else
    pass "faces replaced where chosen ($replaced box(es), $others person(s) from other frames, $unchosen taken in beside them)"
  fi
else
  fail "result missing or not a JPEG"
fi
# A face of another frame chosen by hand must change that person's box and
# nothing away from the faces.  Needs a person the detector saw in two frames.
person=$(awk '/^person [0-9]+: [2-9][0-9]* candidate/ {sub(":", "", $2); print $2; exit}' "$work/stdout.txt")
if [ -z "$person" ]; then
  echo "SKIP chosen face: no person was found in more than one frame"
else
  chosen=""
  for f in 0 1 2 3 4; do
    [ "$f" = "${refindex:-0}" ] && continue
    if KV_LOG_FILE="$work/chosen_log.txt" "$groupshot" "$samples"/frame_00*.jpg -o "$work/CHOSEN.jpg" \
      --choose "$person=$f" >"$work/chosen.txt" 2>/dev/null; then
      chosen=$f
      break
    fi
  done
  if [ -z "$chosen" ] || ! "$djpeg" -pnm -outfile "$work/chosen.ppm" "$work/CHOSEN.jpg"; then
    fail "person $person has more than one candidate, no frame but the reference could be chosen"
  else
    report=$("$diff_tool" "$work/ref.ppm" "$work/chosen.ppm" "$samples/faces.csv" "$refname")
    drc=$?
    echo "$report"
    replaced=$(echo "$report" | awk '/^replaced/ {print $2}')
    if [ $drc -eq 0 ] && [ "${replaced:-0}" -ge 1 ]; then
      pass "person $person given frame $chosen's face: $replaced box(es) changed, nothing away from the faces"
    else
      fail "person $person given frame $chosen's face: $replaced box(es) changed, agreement away from faces $drc"
    fi
  fi
fi
ls "$work/thumbs"/*.png >/dev/null 2>&1 && pass "thumbnails written" || fail "no thumbnails in $work/thumbs"
# --reference names the reference frame, through any path to the same file;
# a file that is not an input is refused before any work.
"$groupshot" "$samples"/frame_00*.jpg -o "$work/REF.jpg" --reference "$samples/../$(basename "$samples")/frame_002.jpg" \
  >"$work/ref.txt" 2>/dev/null
if [ $? -eq 0 ] && grep -q '^reference frame 1 (.*frame_002.jpg): as --reference asks' "$work/ref.txt"; then
  pass "--reference takes the frame it names"
else
  fail "--reference frame_002.jpg: $(head -1 "$work/ref.txt")"
fi
"$groupshot" "$samples"/frame_00*.jpg -o "$work/NOREF.jpg" --reference "$samples/faces.csv" >/dev/null 2>"$work/noref.txt"
rc=$?
if [ $rc -eq 2 ] && grep -q 'is not one of the input frames' "$work/noref.txt" && [ ! -e "$work/NOREF.jpg" ]; then
  pass "--reference outside the inputs refused"
else
  fail "--reference outside the inputs: exit $rc, $(grep -v '^[DIWE]/' "$work/noref.txt" | head -1)"
fi
# With the reference moved to the front, a damaged frame is still named by
# its own file.
mkdir -p "$work/damaged"
cp "$samples/frame_001.jpg" "$samples/frame_003.jpg" "$work/damaged/"
head -c 60000 "$samples/frame_002.jpg" >"$work/damaged/frame_002.jpg"
"$groupshot" "$work/damaged/frame_001.jpg" "$work/damaged/frame_002.jpg" "$work/damaged/frame_003.jpg" \
  -o "$work/damaged/OUT.jpg" --reference "$work/damaged/frame_003.jpg" >/dev/null 2>"$work/damaged.txt"
rc=$?
if [ $rc -ne 0 ] && grep -q 'frame_002.jpg is damaged' "$work/damaged.txt" && ! grep -q 'frame_00[13].jpg is damaged' "$work/damaged.txt"; then
  pass "damaged frame named after the reference moved first"
else
  fail "damaged frame with --reference: exit $rc, $(grep -v '^[DIWE]/' "$work/damaged.txt" | grep groupshot | head -1)"
fi
echo "done: $failures failed"
exit $((failures == 0 ? 0 : 1))
