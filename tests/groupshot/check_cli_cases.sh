#!/usr/bin/env bash
# Command-line cases of groupshot, as a careless user would run it: each
# case gets a folder of its own with the files it needs, runs the program
# there, and checks the exit code, the message, and the bytes of every file
# before and after (inputs unchanged, an old result kept on failure, no
# temporary file left, no Java stack trace).
#   check_cli_cases.sh GROUPSHOT SAMPLES_DIR WORK_DIR DJPEG
set -u
gs=$1 samples=$2 work=$3 djpeg=$4
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
pass() { echo "PASS $*"; }

# A sanitizer runtime preloaded for the program stays out of the tools
# that make the fixtures.
preload=${LD_PRELOAD:-}
unset LD_PRELOAD
run_gs() { LD_PRELOAD=$preload "$gs" "$@"; }

rm -rf "$work" && mkdir -p "$work"
fix="$work/fixtures"
mkdir -p "$fix"
cp "$samples/frame_001.jpg" "$fix/f1.jpg"
cp "$samples/frame_002.jpg" "$fix/f2.jpg"
head -c 100000 "$fix/f2.jpg" >"$fix/truncated.jpg"
cp "$fix/f2.jpg" "$fix/corrupt.jpg"
dd if="$fix/f2.jpg" of="$fix/corrupt.jpg" bs=1 skip=20000 seek=80000 count=4000 conv=notrunc 2>/dev/null
# Fill bytes (0xFF) before the first marker after SOI, as some cameras write.
{ printf '\377\330\377\377'; tail -c +3 "$fix/f1.jpg"; } >"$fix/fill1.jpg"
{ printf '\377\330\377'; tail -c +3 "$fix/f2.jpg"; } >"$fix/fill2.jpg"
# Header-only JPEGs: SOI, a frame header, EOI.
#   header FILE SOF PRECISION WIDTH HEIGHT COMPONENTS
header() {
  local file=$1 sof=$2 p=$3 w=$4 h=$5 nc=$6 comps="" i
  for ((i = 1; i <= nc; i++)); do comps="$comps\\$(printf '%03o' $i)\\021\\000"; done
  local len=$((8 + 3 * nc))
  printf "\\377\\330\\377\\$(printf '%03o' $sof)\\000\\$(printf '%03o' $len)\\$(printf '%03o' $p)" >"$file"
  printf "\\$(printf '%03o' $((h >> 8)))\\$(printf '%03o' $((h & 255)))" >>"$file"
  printf "\\$(printf '%03o' $((w >> 8)))\\$(printf '%03o' $((w & 255)))\\$(printf '%03o' $nc)$comps" >>"$file"
  printf '\377\331' >>"$file"
}
cmp -s "$fix/f2.jpg" "$fix/corrupt.jpg" && fail "fixture: corrupt.jpg was not changed"
header "$fix/cmyk.jpg" 0xC0 8 1920 1080 4
header "$fix/p12.jpg" 0xC1 12 1920 1080 3
header "$fix/lossless.jpg" 0xC3 8 1920 1080 3
header "$fix/big16k.jpg" 0xC0 8 16384 16384 3
header "$fix/big46k.jpg" 0xC0 8 46340 46340 3
header "$fix/wide.jpg" 0xC0 8 20000 100 3

# Every file under the case folder and the samples, with its kind and bytes.
snapshot() {
  (cd "$1" && find . -mindepth 1 -printf '%y %p -> %l\n' | sort
   find . -type f -print0 | sort -z | xargs -0 -r sha256sum
   cd "$samples" && sha256sum ./*)
}

# case NAME RC REGEX CHANGED SETUP -- ARGS...
#   RC       expected exit code
#   REGEX    extended regex the program's output (stdout + stderr) must match
#   CHANGED  the one file allowed to change ("-" for none); with RC 0 it must
#            be a whole JPEG afterwards
#   SETUP    shell text run in the case folder first
case_() {
  local name=$1 want=$2 regex=$3 changed=$4 setup=$5
  shift 6
  local dir="$work/case-$name"
  mkdir -p "$dir"
  (cd "$dir" && eval "$setup")
  local before after
  before=$(cd "$dir" && snapshot "$dir" | grep -v -- " ./$changed\$" | grep -v -- "^. ./$changed ")
  (cd "$dir" && run_gs "$@" >"$work/$name.out" 2>&1)
  local rc=$?
  after=$(cd "$dir" && snapshot "$dir" | grep -v -- " ./$changed\$" | grep -v -- "^. ./$changed ")
  local out
  out=$(grep -v '^[DIWE]/' "$work/$name.out" | tr -d '\r' | sed 's/processing \[[^]]*\] [0-9]*%//g')
  local ok=1 why=""
  [ "$rc" -eq "$want" ] || { ok=0; why="$why exit $rc (want $want)"; }
  grep -Eq -- "$regex" <<<"$out" || { ok=0; why="$why message not /$regex/"; }
  [ "$before" = "$after" ] || { ok=0; why="$why files changed: $(diff <(echo "$before") <(echo "$after") | head -4 | tr '\n' ' ')"; }
  if grep -Eq 'Exception|^\s+at ' <<<"$out"; then ok=0; why="$why stack trace"; fi
  if [ -n "$(cd "$dir" && find . -name '.*.tmp')" ]; then ok=0; why="$why temporary file left"; fi
  if [ "$want" -eq 0 ] && [ "$changed" != "-" ]; then
    "$djpeg" -outfile /dev/null "$dir/$changed" 2>/dev/null || { ok=0; why="$why $changed is not a whole JPEG"; }
  fi
  local line
  line=$(grep -m1 -E 'groupshot:|merged photo|usage:' <<<"$out")
  if [ $ok -eq 1 ]; then pass "$name: exit $rc: $line"; else fail "$name:$why; output: $(echo "$out" | tail -3 | tr '\n' ' ')"; fi
}

S="$samples"
two='cp '"$fix"'/f1.jpg f1.jpg; cp '"$fix"'/f2.jpg f2.jpg'
old='printf "old result" > out.jpg'

# Options.
case_ help 0 '^usage: groupshot' - '' -- --help
case_ o-without-value 2 '-o needs a value' - "$two" -- f1.jpg f2.jpg -o
case_ no-output 2 'no output' - "$two" -- f1.jpg f2.jpg
case_ choose-trailing-text 2 '--choose takes PERSON=FRAME.*0=1=2' - "$two" -- f1.jpg f2.jpg --choose 0=1=2 -o out.jpg
case_ choose-negative 2 '--choose takes PERSON=FRAME.*-1=0' - "$two" -- f1.jpg f2.jpg --choose -1=0 -o out.jpg
case_ choose-no-such-frame 2 'FRAME must be 0 to 1' - "$two" -- f1.jpg f2.jpg --choose 0=7 -o out.jpg
case_ choose-no-such-person 2 'PERSON must be 0 to [0-9]+ \(the burst has' - "$two" -- f1.jpg f2.jpg --choose 99=0 -o out.jpg
case_ choose-person-and-frame 0 'merged photo written' out.jpg "$two" -- f1.jpg f2.jpg --reference f1.jpg --choose 0=0 -o out.jpg

# Inputs.
case_ one-frame 2 'at least two frames' - "$two" -- f1.jpg -o out.jpg
case_ directory-input 3 'is a directory' - "$two; mkdir d" -- d f2.jpg -o out.jpg
case_ missing-input 3 'no such file: nothere.jpg' - "$two" -- nothere.jpg f2.jpg -o out.jpg
case_ truncated-frame 3 'truncated.jpg is damaged' - "$two; cp $fix/truncated.jpg ." -- f1.jpg truncated.jpg -o out.jpg
case_ corrupt-frame 3 'corrupt.jpg is damaged' - "$two; cp $fix/corrupt.jpg ." -- f1.jpg corrupt.jpg -o out.jpg
case_ cmyk-frame 3 'cmyk.jpg is an unsupported kind of JPEG: a CMYK' - "cp $fix/cmyk.jpg a.jpg; cp $fix/cmyk.jpg cmyk.jpg" -- cmyk.jpg a.jpg -o out.jpg
case_ 12-bit-frame 3 'p12.jpg is an unsupported kind of JPEG: a 12-bit' - "cp $fix/p12.jpg a.jpg; cp $fix/p12.jpg p12.jpg" -- p12.jpg a.jpg -o out.jpg
case_ lossless-frame 3 'lossless.jpg is an unsupported kind of JPEG: a lossless' - "cp $fix/lossless.jpg a.jpg; cp $fix/lossless.jpg lossless.jpg" -- lossless.jpg a.jpg -o out.jpg
case_ 16384-square-frame 3 'a.jpg is too large: 16384x16384' - "cp $fix/big16k.jpg a.jpg; cp $fix/big16k.jpg b.jpg" -- a.jpg b.jpg -o out.jpg
case_ 46340-square-frame 3 'a.jpg is too large: 46340x46340' - "cp $fix/big46k.jpg a.jpg; cp $fix/big46k.jpg b.jpg" -- a.jpg b.jpg -o out.jpg
case_ 20000-wide-frame 3 'a.jpg is too large: 20000x100' - "cp $fix/wide.jpg a.jpg; cp $fix/wide.jpg b.jpg" -- a.jpg b.jpg -o out.jpg
case_ fill-bytes-before-marker 0 'merged photo written' out.jpg "cp $fix/fill1.jpg .; cp $fix/fill2.jpg ." -- fill1.jpg fill2.jpg -o out.jpg
case_ path-outside-the-BMP 0 'merged photo written to '$'\xf0\x9f\x98\x80''out.jpg' $'\xf0\x9f\x98\x80''out.jpg' \
  "cp $fix/f1.jpg $'\\xf0\\x9f\\x98\\x80'1.jpg; cp $fix/f2.jpg $'\\xf0\\x9f\\x98\\x80'2.jpg" \
  -- $'\xf0\x9f\x98\x80''1.jpg' $'\xf0\x9f\x98\x80''2.jpg' -o $'\xf0\x9f\x98\x80''out.jpg'

# Outputs.
case_ output-is-input 2 'is the input frame' - "$two" -- f1.jpg f2.jpg -o f1.jpg
case_ output-is-input-by-other-path 2 'is the input frame' - "$two; mkdir sub" -- f1.jpg f2.jpg -o sub/../f2.jpg
case_ output-is-link-to-input 2 'is the input frame' - "$two; ln -s f1.jpg link.jpg" -- f1.jpg f2.jpg -o link.jpg
case_ output-is-hard-link-to-input 2 'is the input frame' - "$two; ln f2.jpg hard.jpg" -- f1.jpg f2.jpg -o hard.jpg
case_ output-is-fifo 2 'is not a regular file' - "$two; mkfifo fifo" -- f1.jpg f2.jpg -o fifo
case_ output-is-link-to-fifo 2 'is not a regular file' - "$two; mkfifo fifo; ln -s fifo link" -- f1.jpg f2.jpg -o link
case_ output-is-empty-directory 2 'is a directory' - "$two; mkdir outdir" -- f1.jpg f2.jpg -o outdir
case_ output-is-dangling-link 2 'link to nothing' - "$two; ln -s nowhere.jpg link.jpg" -- f1.jpg f2.jpg -o link.jpg
case_ output-folder-missing 2 'does not exist' - "$two" -- f1.jpg f2.jpg -o nodir/out.jpg
case_ output-replaces-old-result 0 'merged photo written' out.jpg "$two; $old" -- f1.jpg f2.jpg -o out.jpg
case_ output-through-link-to-old-result 0 'merged photo written' old.jpg "$two; $old; mv out.jpg old.jpg; ln -s old.jpg out.jpg" -- f1.jpg f2.jpg -o out.jpg
case_ thumbs-folder-unwritable 4 'thumbnails cannot be written to afile/thumbs' - "$two; printf x > afile" -- f1.jpg f2.jpg -o out.jpg --thumbs afile/thumbs
if [ "$(grep -c 'groupshot:' "$work/thumbs-folder-unwritable.out")" -eq 1 ]; then
  pass "thumbs-folder-unwritable: one line"
else
  fail "thumbs-folder-unwritable: $(grep -c 'groupshot:' "$work/thumbs-folder-unwritable.out") lines"
fi
# The link itself stays a link to the replaced file.
if [ -L "$work/case-output-through-link-to-old-result/out.jpg" ]; then
  pass "output-through-link-to-old-result: the link stays"
else
  fail "output-through-link-to-old-result: the link was replaced"
fi

# A small or read-only file system of its own (root with mount namespaces
# only): the disk fills during the save, or the target cannot be replaced.
mounted() {  # name, tmpfs size in KB, filler KB, remount read-only (0/1), regex, rc
  local name=$1 size=$2 filler=$3 ro=$4 regex=$5 want=$6
  local dir="$work/case-$name"
  mkdir -p "$dir/fs"
  cp "$fix/f1.jpg" "$fix/f2.jpg" "$dir/"
  unshare -m --propagation private bash -c '
    set -u
    dir=$1 size=$2 filler=$3 ro=$4 gs=$5 preload=$6
    mount -t tmpfs -o size=${size}k tmpfs "$dir/fs" || exit 99
    head -c 100000 /dev/zero | tr "\0" "o" > "$dir/fs/out.jpg"
    [ "$filler" -gt 0 ] && head -c $((filler * 1024)) /dev/zero > "$dir/fs/filler"
    [ "$ro" -eq 1 ] && { mount -o remount,ro "$dir/fs" || exit 99; }
    before=$(cd "$dir/fs" && ls -a | sort; sha256sum "$dir/fs/out.jpg")
    (cd "$dir" && LD_PRELOAD=$preload "$gs" f1.jpg f2.jpg -o fs/out.jpg > "$dir/out.txt" 2>&1)
    echo "rc=$?" >> "$dir/out.txt"
    after=$(cd "$dir/fs" && ls -a | sort; sha256sum "$dir/fs/out.jpg")
    [ "$before" = "$after" ] && echo "SAME" >> "$dir/out.txt"
    exit 0' _ "$dir" "$size" "$filler" "$ro" "$gs" "$preload"
  local urc=$?
  if [ $urc -eq 99 ] || [ ! -f "$dir/out.txt" ]; then
    echo "SKIP $name: no tmpfs mount here (needs root and mount namespaces)"
    return
  fi
  local out
  out=$(grep -v '^[DIWE]/' "$dir/out.txt" | sed 's/processing \[[^]]*\] [0-9]*%//g')
  if grep -q "rc=$want" <<<"$out" && grep -Eq -- "$regex" <<<"$out" && grep -q SAME <<<"$out" &&
     ! grep -q Exception <<<"$out"; then
    pass "$name: exit $want, old result and folder unchanged: $(grep -m1 groupshot: <<<"$out")"
  else
    fail "$name: $(echo "$out" | tail -4 | tr '\n' ' ')"
  fi
}
mounted disk-full-keeps-old-result 400 240 0 'could not be written whole' 4
mounted read-only-target-kept 400 0 1 'is read-only; it is left alone' 2

echo "done: $failures failed"
[ $failures -eq 0 ]
