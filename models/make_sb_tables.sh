#!/usr/bin/env bash
# Trains the shipped smile and blink tables again and writes them into sb_bin/
# (the build turns each file into its C++ array; provenance: sb_tables.md).
# Usage: models/make_sb_tables.sh BUILD_DIR [DATA_DIR]
# BUILD_DIR is a configured Release build of this repository in which the
# target sb_train is built; DATA_DIR defaults to the shared data folder
# beside the repository.  Each table uses at most 4 threads; two run side by
# side.  Every run resumes from its NAME.bin.partial after the last stage.
set -euo pipefail
B=$(cd "$1" && pwd)
DATA=${2:-$(cd "$(dirname "$0")/../.." && pwd)/shared/data}
M=$(cd "$(dirname "$0")" && pwd)
cmake --build "$B" --target sb_train -j8
T="$B/tests/sbmodels/sb_train"
W="$B/sb_tables"
mkdir -p "$W" "$M/sb_bin"
cd "$W"
declare -A ARGS=(
  [cascSmile26_Save_Mem]="--threads 4 --features 1500"
  [cascBlink_Save_Mem_Eye_Open]="--threads 4 --features 1500"
  [casYaw_RotationNeg_Orient9_Weak10_Mouth_Wipe_Save_Mem]="--threads 2 --features 800"
  [cascBlink_Save_Mem_Eye_Close]="--threads 2 --features 800 --positives 6000 --negatives 4000"
  [cascKidSmile_Save_Mem]="--threads 2 --features 800"
  [cascSmile_state_Save_Mem]="--threads 4 --features 800"
  [cascSmile27_Save_Mem]="--from cascSmile26_Save_Mem.bin"
  [cascSmile28_Save_Mem]="--from cascSmile26_Save_Mem.bin"
  [cascSmile30_Save_Mem]="--from cascSmile26_Save_Mem.bin"
)
train() { # name
  "$T" train --data "$DATA" --table "$1" --out "$1.bin" ${ARGS[$1]} > "$1.log" 2>&1
}
train cascSmile26_Save_Mem & train cascBlink_Save_Mem_Eye_Open & wait
train casYaw_RotationNeg_Orient9_Weak10_Mouth_Wipe_Save_Mem & train cascBlink_Save_Mem_Eye_Close & wait
train cascKidSmile_Save_Mem & train cascSmile_state_Save_Mem & wait
# Late stages again against the other class at the feature's place.
hard() { # name from-stage positives negatives
  mkdir -p hard
  cp "$1.bin" "hard/$1.bin.partial"
  "$T" train --data "$DATA" --table "$1" --out "hard/$1.bin" --threads 2 --features 600 \
    --positives "$3" --negatives "$4" --hard-from "$2" > "hard/$1.log" 2>&1
  cp "hard/$1.bin" "$1.bin"
}
hard cascSmile26_Save_Mem 5 6000 4000 & hard cascBlink_Save_Mem_Eye_Open 5 6000 4000 &
hard cascBlink_Save_Mem_Eye_Close 3 4000 3000 & wait
hard cascKidSmile_Save_Mem 3 6000 4000 & hard casYaw_RotationNeg_Orient9_Weak10_Mouth_Wipe_Save_Mem 5 6000 4000 & wait
# Last-stage thresholds of the first set (the set the next rounds start from).
retune() { # name share
  "$T" train --data "$DATA" --table "$1" --from "$1.bin" --last-hit "$2" --out "$1.tuned.bin" > "$1.tune.log" 2>&1
  mv "$1.tuned.bin" "$1.bin"
}
retune cascSmile26_Save_Mem 0.8
retune cascKidSmile_Save_Mem 0.3
retune casYaw_RotationNeg_Orient9_Weak10_Mouth_Wipe_Save_Mem 0.3
retune cascBlink_Save_Mem_Eye_Open 0.1
mkdir -p first && cp ./*.bin first/
# Where the feature really is: the late stages are trained again with the
# positives (and the other class's windows) placed per crop where a table
# sees the mouth or the eye most strongly, within 5 crop pixels of the anchor.
reloc() { # name out from-table hard-from threads features positives negatives [more arguments]
  local n=$1 out=$2 from=$3 k=$4 th=$5 f=$6 p=$7 q=$8
  shift 8
  mkdir -p "$(dirname "$out")"
  cp "$from" "$out.partial"
  "$T" train --data "$DATA" --table "$n" --out "$out" --threads "$th" --features "$f" \
    --positives "$p" --negatives "$q" --hard-from "$k" "$@" > "$out.log" 2>&1
}
S=cascSmile26_Save_Mem O=cascBlink_Save_Mem_Eye_Open C=cascBlink_Save_Mem_Eye_Close
K=cascKidSmile_Save_Mem Y=casYaw_RotationNeg_Orient9_Weak10_Mouth_Wipe_Save_Mem
reloc $S r1/$S.bin first/$S.bin 5 2 600 6000 4000 --locate first/$S.bin --locate-other first/cascSmile_state_Save_Mem.bin &
reloc $O r1/$O.bin first/$O.bin 5 2 600 6000 4000 --locate first/$O.bin --locate-other first/$C.bin &
wait
reloc $K r2/$K.bin first/$K.bin 3 1 1000 6000 4000 --locate r1/$S.bin --locate-other first/cascSmile_state_Save_Mem.bin &
reloc $Y r2/$Y.bin first/$Y.bin 5 1 1000 6000 4000 --locate first/$Y.bin &
reloc $O r2/$O.bin r1/$O.bin 3 1 1500 8000 8000 --locate r1/$O.bin --locate-other first/$C.bin &
wait
mkdir -p sm bl
cp first/*.bin sm/
cp r1/$S.bin r2/$K.bin r2/$Y.bin sm/
cp first/*.bin bl/
cp r2/$O.bin bl/
# Stage thresholds searched on the validation split through the engines:
# smile accuracy; open-eye accuracy with at most 2.9 % of closed eyes
# reported open (first with a coarse step, then finely).
"$T" tune --data "$DATA" --tables sm --out smt --engine smile --stages 0:9,4:7,6:11,0:8,4:6,6:10 \
  --step 0.016 --span 12 --rounds 3 --refine 4 > smt.log
"$T" tune --data "$DATA" --tables bl --out bl1 --engine blink --stages 7:9 --step 0.004 --span 16 \
  --rounds 1 --max-closed-open 2.5 > bl1.log
"$T" tune --data "$DATA" --tables bl1 --out blt --engine blink --stages 7:9,7:8,7:7 --step 0.001 --span 12 \
  --rounds 1 --max-closed-open 2.9 > blt.log
# The open-eye point searched once more on the face detector's own boxes (as
# the application frames faces) with at most 2.9 % of closed eyes reported
# open there: in the best-face preference an open eye judged undecided only
# loses a tie among open frames, while a closed eye judged open keeps a shut
# face, so the point that holds the bound on detector boxes is shipped.
"$T" boxes --data "$DATA" --out boxes.txt > boxes.log
"$T" tune --data "$DATA" --tables blt --out blb --engine blink --stages 7:9,7:8,7:7 --step 0.002 --span 16 \
  --rounds 2 --refine 2 --max-closed-open 2.9 --threads 3 --skip "$M/sb_not_faces.txt" --boxes boxes.txt > blb.log
# The open-eye table's last stage trained again against the closed and the
# half-shut eyes of the smile set as labelled by eye (sb_eye_labels.csv:
# narrowed eyes a user would reject count as not open), located by the
# tables so far, and stages 7 to 9 searched once more on the detector's
# boxes for the mean of the open and the not-open faces' accuracies, with
# at most 2.9 % of closed eyes reported open.
EYES="--skip $M/sb_not_faces.txt --eye-labels $M/sb_eye_labels.csv --half-eyes closed"
mkdir -p r10 r10t
cp blb/$O.bin r10/$O.bin.partial
"$T" train --data "$DATA" --table $O --out r10/$O.bin --threads 3 --features 600 --positives 6000 \
  --negatives 4000 --hard-from 9 --seed 3 --locate blb/$O.bin --locate-other $C.bin $EYES > r10/$O.log 2>&1
cp blb/*.bin r10t/
cp r10/$O.bin r10t/
"$T" tune --data "$DATA" --tables r10t --out r10b --engine blink --stages 7:9,7:8,7:7 --step 0.002 --span 16 \
  --rounds 2 --refine 2 --max-closed-open 2.9 --threads 3 --boxes boxes.txt --balance 1 $EYES > r10b.log
cp smt/$S.bin smt/$K.bin smt/$Y.bin r10b/$O.bin .
for n in cascSmile27_Save_Mem cascSmile28_Save_Mem cascSmile30_Save_Mem; do train $n; done
# Each table's recipe and data are recorded in sb_tables.md ("Provenance of
# each table"); change it with the arguments above.
for n in "${!ARGS[@]}"; do cp "$n.bin" "$M/sb_bin/$n.bin"; done
"$T" engines --data "$DATA" --tables "$M/sb_bin" --split test
# The same on the faces only: without the crops of the smile set that show
# no face (sb_not_faces.txt).  The shipped tables were trained with them in.
"$T" engines --data "$DATA" --tables "$M/sb_bin" --split test --skip "$M/sb_not_faces.txt"
# On the detector's boxes, as the application frames faces (every smile set,
# faces/mtfl-80 among them), and the single-eye crops (crops-24 test faces,
# drowsiness-val).
"$T" engines --data "$DATA" --tables "$M/sb_bin" --split test --skip "$M/sb_not_faces.txt" --boxes boxes.txt \
  --eyes24 1 --eyes24-size 32
