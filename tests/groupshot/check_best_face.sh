#!/usr/bin/env bash
# groupshot on a burst, then best_face_check on its merged photo: every
# person who has a frame with open eyes must end with open eyes, judged by
# comparing the merged photo with each frame inside the person's box.
#   check_best_face.sh GROUPSHOT CHECKER DJPEG WORK_DIR MIN_OPEN FACES_CSV EXPRESSIONS_CSV FRAME.jpg...
# MIN_OPEN: how many persons must keep open eyes where a frame shows them
# open (the checker's --min-open; "all" for every one of them).
set -u
groupshot=$1 checker=$2 djpeg=$3 work=$4 min_open=$5 faces=$6 expressions=$7
shift 7
for f in "$faces" "$expressions" "$@"; do
  if [ ! -f "$f" ]; then
    # The bursts come from the shared data: CI must have them.
    if [ "${CI:-}" = true ]; then
      echo "FAIL missing $f (the shared data must be beside the repository in CI)"
      exit 1
    fi
    echo "SKIP missing $f"
    exit 77
  fi
done
rm -rf "$work" && mkdir -p "$work"
"$groupshot" "$@" -o "$work/merged.jpg" >"$work/stdout.txt" 2>"$work/stderr.txt"
rc=$?
cat "$work/stdout.txt"
if [ $rc -ne 0 ]; then
  grep -v '^[DIWE]/' "$work/stderr.txt" | tail -5
  echo "FAIL groupshot exit code $rc"
  echo "done: 1 failed"
  exit 1
fi
"$djpeg" -pnm -outfile "$work/merged.ppm" "$work/merged.jpg" || { echo "FAIL merged photo does not decode"; exit 1; }
args=()
for f in "$@"; do
  name=$(basename "$f")
  "$djpeg" -pnm -outfile "$work/$name.ppm" "$f" || { echo "FAIL $f does not decode"; exit 1; }
  args+=("$name=$work/$name.ppm")
done
floor=()
[ "$min_open" != all ] && floor=(--min-open "$min_open")
"$checker" "${floor[@]}" "$work/merged.ppm" "$faces" "$expressions" "${args[@]}"
