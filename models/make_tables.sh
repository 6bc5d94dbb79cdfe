#!/usr/bin/env bash
# Trains the shipped face tables again and writes them into face_bin/ (the
# build turns each file into its C++ array; provenance: face_tables.md).
# Usage: models/make_tables.sh BUILD_DIR [DATA_DIR] [OPENCV_DATA_DIR]
# BUILD_DIR is a configured build of this repository (Release) in which the
# target face_trainer is built; DATA_DIR defaults to the
# shared data folder beside the repository, OPENCV_DATA_DIR (the cascades
# that paint the faces out of the people photos used as negatives) to
# /usr/share/opencv4.  The six tables train side by side, 2 threads each
# (about 25 minutes on 15 cores).  COPY_ONLY=1 trains nothing: the tables
# already in BUILD_DIR/face_tables (named as in face_bin/) are copied.
set -euo pipefail
B=$(cd "$1" && pwd)
DATA=${2:-$(cd "$(dirname "$0")/../.." && pwd)/shared/data}
CVDATA=${3:-/usr/share/opencv4}
M=$(cd "$(dirname "$0")" && pwd)
cmake --build "$B" --target face_trainer -j8
W="$B/face_tables"
mkdir -p "$W"
cd "$W"
T="$B/tools/face_trainer"
# The painted people photos once, before the six runs read them (this run
# only loads the data and writes a mosaic of the frontal training faces).
[ -n "${COPY_ONLY:-}" ] || "$T" --format lut --pose frontal --data "$DATA" --people "$CVDATA" --people-cache "$W/people" \
  --mosaic "$W/positives.png" --out /dev/null > /dev/null 2>&1
# The sparse yaw tables also learn from the in-the-wild half profiles of
# faces/mtfl-80 (pose classes 1 and 5), and both roll tables from its faces
# of classes 2 to 4 turned as the roll faces are, with the clothes photos
# as negatives,
# without the smile set's faceless crops; the retune reads the same
# validation faces, so it takes the same positives.
NEWPOS="--mtfl 1 --skip $M/sb_not_faces.txt"
NEWDATA="$NEWPOS --clothing 1"
COMMON="--threads 2 --candidates 4000 --pos 8000 --neg 24000 --stage-seconds 200 --levels scan --neg-turns 8 --turned-neg 0.2 --false-alarm 0.25 --people $CVDATA --people-cache $B/face_tables/people --data $DATA"
L14="15,22,30,45,60,75,90,100,105,110,120,128,135,150"
L13="15,22,30,45,60,75,90,100,105,110,120,128,135"
S12="15,22,30,45,60,75,83,90,98,105,120,135"
LUT_FRONTAL="--format lut --pose frontal --stages 14 --max-weaks $L14 --hit 0.99 --seed 1"
SPARSE_FRONTAL="--format sparse --pose frontal --stages 12 --grow 600 --max-weaks $S12 --hit 0.99 --seed 2"
LUT_ROLL="--format lut --pose roll30 --stages 13 --max-weaks $L13 --hit 0.99 --seed 3 $NEWDATA"
SPARSE_ROLL="--format sparse --pose roll30 --stages 12 --grow 600 --max-weaks $S12 --hit 0.99 --seed 4 $NEWDATA"
LUT_YAW="--format lut --pose yaw60 --stages 14 --max-weaks 10,15,20,30,40,50,60,65,70,75,80,85,90,100 --hit 0.95 --seed 5"
SPARSE_YAW="--format sparse --pose yaw60 --stages 13 --grow 600 --max-weaks 10,15,20,30,40,50,55,60,65,70,75,80,90 --hit 0.95 --seed 6 $NEWDATA"
RETUNE="--last-hit 0.6"
FRONTAL_FROM=8
RETUNE_FRONTAL="--last-hit 0.97"
run() { # name args...
  local n=$1; shift
  "$T" "$@" $COMMON --out "$n.bin" --mirror-out "$n.mirror.bin" > "$n.log" 2>&1
}
if [ -z "${COPY_ONLY:-}" ]; then
run lut_frontal $LUT_FRONTAL & run sparse_frontal $SPARSE_FRONTAL &
run lut_roll30 $LUT_ROLL & run sparse_roll30 $SPARSE_ROLL &
run lut_yaw60 $LUT_YAW & run sparse_yaw60 $SPARSE_YAW & wait
# Roll and yaw made stricter: their last two stages keep 75 % (roll) and
# 60 or 70 % (yaw) of the validation faces reaching them.  Under the
# rotation lock of priority 8 a false face of a turned pose hides every face
# of the right rotation, so these poses trade recall for fewer false faces.
# The roll point was chosen on the validation faces pasted turned
# (face_eval FACE_EVAL_PASTE=roll FACE_EVAL_SPLIT=calibration) and the
# calibration photos: 0.6, 0.7, 0.75, 0.8 and 0.9 were tried.
retune() { # format pose from [keep [positives]]
  "$T" --format "$1" --pose "$2" --data "$DATA" ${5:-} --retune "$1_$2.bin" --retune-from "$3" --last-hit "${4:-0.6}" \
    --out "$1_$2.bin" --mirror-out "$1_$2.mirror.bin" >> "$1_$2.log"
}
retune lut roll30 11 0.75 "$NEWPOS"
retune sparse roll30 10 0.75 "$NEWPOS"
retune lut yaw60 12
retune sparse yaw60 10 0.7 "$NEWPOS"
# The frontal sparse table alone decides a face that gathers more than two
# neighbours (such faces skip the LUT check), and the scan runs its first 10
# of 12 stages: stages 8 and 9 (and the unused 10 and 11) keep 97 % of the
# validation faces reaching them.  The point was chosen with face_eval on
# its calibration photos (FACE_EVAL_SPLIT=calibration), never the test ones.
retune sparse frontal $FRONTAL_FROM 0.97
fi
# Each table's arguments and data are recorded in face_tables.md
# ("Provenance of each table"); change it with the arguments above.
for f in lut_frontal lut_roll30 lut_roll30.mirror lut_yaw60 lut_yaw60.mirror sparse_frontal sparse_roll30 \
  sparse_roll30.mirror sparse_yaw60 sparse_yaw60.mirror; do cp "$f.bin" "$M/face_bin/$f.bin"; done
grep -h "^done\|^stage" *.log || true
