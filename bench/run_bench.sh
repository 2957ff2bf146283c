#!/usr/bin/env bash
# The run benchmark over the same 1,000 small uploads (each a FILE_ID.DIZ and two small files),
# comment and log on, scanning off, in rounds (bench/paired.sh): the floor (bench/floor: per
# upload two starts of a no-op program built as PKUNZIP.EXE and PKZIP.EXE are, and the file
# operations a run must make, its own copy of the upload among them), brimet, and the shell pipeline of Info-ZIP tools; each round gives
# brimet's multiple of the floor and the pipeline's multiple of brimet. The pipeline's warm-up
# run goes through wrappers that count its unzip and zip calls, and the benchmark stops unless
# it made one listing, one comment and one extraction per upload (the timed runs call the tools
# directly, so that the wrappers' cost is not charged to it). Then brimet with the file base and
# duplicates by content on against the same run without them, paired (the target: at most 1.2
# times), brimet-base import's hashing speed (the target: at least 100 MB/s), brimet's time per
# archive with scanning on, and its peak memory; then the cost per upload as the inbox and the
# upload directory grow (scanning off): 100, 1,000 and 10,000 uploads, and 100 uploads into an
# upload directory that holds 20,000 files already, each with its time per upload, its ratio to
# the 100-upload run (target: at most 1.25) and its peak memory.
# Usage: bench/run_bench.sh [COUNT] (default 1000). Needs hyperfine (make deps installs it) and
# a build with the floor (make build). Everything is written under one temporary directory that
# is removed at the end; the output goes to bench/run_bench_result.txt (RESULT=FILE elsewhere,
# RESULT=- nowhere), with the commit, the machine, the file system and the load.
# Environment: ROUNDS (paired rounds, default 5; 0 checks the reference and stops), SCALE_ONLY=1
# runs only the growth part; SCALE_RUNS sets its hyperfine runs (default 5; one at 10,000
# uploads), each after one warm-up run; BRIMET_REFERENCE_RUN another pipeline to compare with.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/uploads.sh"
. "$top/bench/paired.sh"
bin=${BRIMET_BIN_DIR:-$top/build/bin}
floor=${BRIMET_FLOOR_DIR:-$(dirname "$bin")/bench}
reference=${BRIMET_REFERENCE_RUN:-$top/../shared/bench/reference-run.sh}
result=${RESULT:-$top/bench/run_bench_result.txt}
rounds=${ROUNDS:-5}
count=${1:-1000}
for f in "$bin/brimet" "$floor/floor_run" "$floor/floor_noop" "$reference"; do
  [ -e "$f" ] || { echo "run_bench: no $f (make build)" >&2; exit 2; }
done
work=$(mktemp -d /tmp/brimet-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

main() {
mkdir -p "$work"/{master,src,pk,scan}
cp "$bin/PKUNZIP.EXE" "$bin/PKZIP.EXE" "$floor/floor_noop" "$work/pk/"
cp "$bin/SCAN.EXE" "$work/scan/"
printf 'Checked by the board\r\n' > "$work/comment.txt"
bench_facts "$work"
echo "reference:   $reference"

if [ -z "${SCALE_ONLY:-}" ]; then
make_uploads "$work/src" "$work/master" "$count"
counted_tools "$work/counted" unzip zip

config() {  # config SCAN(Y/N)
  printf '%s\n' "$work/files.bbs" "$work/up" "$work/bad" "$work/pk" 2 "$work" 0 0 0 0 O "$1" \
    "$work/scan" "/DB=$bin/signatures" Y "$work/comment.txt" Y "$work/brimet.log"
}
config N > "$work/noscan.cfg"
{ config N; printf '%s\n' '[brimet]' "FILE BASE = $work/files.db" 'DUPLICATES = hash'; } \
  > "$work/base.cfg"
config Y > "$work/scan.cfg"
prepare="rm -rf $work/inbox $work/up $work/bad $work/files.bbs $work/*.log $work/*.LOG $work/files.db* $work/floor-work; cp -r $work/master $work/inbox; mkdir $work/up $work/bad $work/floor-work; sync"

bench_prepare() { eval "$prepare"; }
bench_run() {  # bench_run SIDE PHASE
  case $1 in
    floor) (cd "$work/inbox" && "$floor/floor_run" "$work/pk/floor_noop" "$work/inbox" \
             "$work/floor-work" "$work/up" "$work/files.bbs") > /dev/null ;;
    brimet) (cd "$work/inbox" && TERM=dumb "$bin/brimet" "$work/noscan.cfg") > /dev/null 2> "$work/side.err" ;;
    file-base) (cd "$work/inbox" && TERM=dumb "$bin/brimet" "$work/base.cfg") > /dev/null 2> "$work/side.err" ;;
    reference)
      local path=$PATH
      [ "$2" = warm-up ] && path=$work/counted/bin:$PATH
      (cd "$work/inbox" && PATH=$path bash "$reference" "$work/files.bbs" "$work/up" "$work/bad" \
         "$work/comment.txt" "$work/ref.log") > /dev/null ;;
  esac
}
bench_check() {  # every side publishes every upload; the reference's warm-up is counted too
  local published
  published=$(find "$work/up" -type f | wc -l)
  if [ "$published" != "$count" ]; then
    echo "$1 published $published of $count" >&2
    cat "$work/side.err" >&2 2>/dev/null
    return 1
  fi
  [ "$1" = reference ] && [ "$2" = warm-up ] || return 0
  expect_calls "$work/counted" unzip '^-Z1 ' "$count" "list an archive" &&
    expect_calls "$work/counted" unzip '^-o -qq .* FILE_ID.DIZ$' "$count" "extract FILE_ID.DIZ" &&
    expect_calls "$work/counted" zip '^-q -z ' "$count" "set the comment"
}

echo
echo "$count uploads: the floor, brimet and the pipeline, $rounds paired rounds:"
paired "$rounds" floor brimet reference -- brimet/floor reference/brimet
[ "$rounds" = 0 ] && { echo "reference checked"; return 0; }
echo "brimet costs ${PAIRED_MEDIAN[0]} times the floor; the pipeline takes ${PAIRED_MEDIAN[1]} times brimet's time (medians)"

echo
echo "file base and duplicates on, $rounds paired rounds:"
paired "$rounds" brimet file-base -- file-base/brimet
echo "file base / plain: ${PAIRED_MEDIAN[0]}x (median; target at most 1.20x)"

echo
echo "import hashing (brimet-base import over 200 archives of 5 MB):"
mkdir -p "$work/area"
head -c $((5 << 20)) /dev/urandom > "$work/big.bin"
for i in $(seq -w 1 200); do
  printf 'Area file %s\r\n' "$i" > "$work/FILE_ID.DIZ"
  (cd "$work" && zip -q -0 -X "$work/area/AREA$i.ZIP" FILE_ID.DIZ big.bin)
  printf 'AREA%s.ZIP    5243000  01-05-93  Area file %s\r\n' "$i" "$i" >> "$work/area.bbs"
done
sync
"$bin/brimet-base" --base "$work/import.db" import "$work/area" "$work/area.bbs"

eval "$prepare"
ls "$work/inbox" | wc -l
echo "scanning on:"
start=$(date +%s.%N)
(cd "$work/inbox" && TERM=dumb "$bin/brimet" "$work/scan.cfg" > /dev/null)
end=$(date +%s.%N)
echo "per archive with scanning: $(echo "($end - $start) * 1000 / $count" | bc -l | cut -c1-6) ms"

eval "$prepare"
echo "peak memory (scanning off):"
(cd "$work/inbox" && TERM=dumb /usr/bin/time -v "$bin/brimet" "$work/noscan.cfg" 2>&1 >/dev/null \
  | grep 'Maximum resident')
eval "$prepare"
echo "peak memory (scanning on, brimet alone):"
(cd "$work/inbox" && TERM=dumb /usr/bin/time -v "$bin/brimet" "$work/scan.cfg" 2>&1 >/dev/null \
  | grep 'Maximum resident')
fi

# The growth runs: one template archive copied under many names, so that even 10,000 uploads
# are made in a moment.
scale=$work/scale
mkdir -p "$scale"/{inbox-master,full-master,tpl}
printf 'Upload\r\nA small test archive\r\n' > "$scale/tpl/FILE_ID.DIZ"
printf 'readme\r\n' > "$scale/tpl/README.TXT"
head -c 600 /dev/urandom | base64 > "$scale/tpl/DATA.TXT"
(cd "$scale/tpl" && zip -q -X "$scale/template.zip" FILE_ID.DIZ README.TXT DATA.TXT)
make_files() {  # make_files DIR COUNT PREFIX [SOURCE]: COUNT copies of SOURCE (none: empty)
  python3 - "$@" <<'PY'
import sys
d, n, prefix = sys.argv[1], int(sys.argv[2]), sys.argv[3]
data = open(sys.argv[4], 'rb').read() if len(sys.argv) > 4 else b''
for i in range(1, n + 1):
    with open(f'{d}/{prefix}{i:06d}.ZIP', 'wb') as f:
        f.write(data)
PY
}
printf '%s\n' "$scale/files.bbs" "$scale/up" "$scale/bad" "$work/pk" 2 "" 0 0 0 0 O N \
  "$work/scan" "/DB=$bin/signatures" Y "$work/comment.txt" Y "$scale/brimet.log" > "$scale/run.cfg"
make_files "$scale/full-master" 20000 F

echo
echo "cost per upload as the inbox and the upload directory grow (scanning off):"
printf '%-38s %10s %8s %12s\n' "run" "ms/upload" "vs 100" "peak RSS KB"
base=""
for run in 100 1000 10000 full; do
  n=$run
  [ "$run" = full ] && n=100
  rm -rf "$scale/inbox-master" && mkdir "$scale/inbox-master"
  make_files "$scale/inbox-master" "$n" U "$scale/template.zip"
  # The full upload directory is made once and keeps its 20,000 files: each run takes out only
  # what the one before published, as in a board's long-lived directory (made afresh every
  # time, the kernel's search for a free inode among the 20,000 just deleted would be timed).
  rm -rf "$scale/up" && mkdir "$scale/up"
  [ "$run" = full ] && cp -r "$scale/full-master/." "$scale/up/"
  prep="rm -rf $scale/inbox $scale/bad $scale/files.bbs $scale/brimet.log $scale/.brimet-inbox"
  prep="$prep; find $scale/up -name 'U*.ZIP' -delete; cp -r $scale/inbox-master $scale/inbox"
  prep="$prep; mkdir $scale/bad; sync"
  cmd="cd $scale/inbox && TERM=dumb $bin/brimet $scale/run.cfg > /dev/null"
  runs=${SCALE_RUNS:-5}
  [ "$n" -ge 10000 ] && runs=1
  hyperfine --style none --warmup 1 --runs "$runs" --prepare "$prep" \
    --export-json "$scale/r.json" "$cmd" > /dev/null
  mean=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['results'][0]['mean'])" \
    "$scale/r.json")
  eval "$prep"
  rss=$(cd "$scale/inbox" && TERM=dumb /usr/bin/time -f %M "$bin/brimet" "$scale/run.cfg" \
    2>&1 >/dev/null | tail -1)
  per=$(echo "$mean * 1000 / $n" | bc -l)
  [ -z "$base" ] && base=$per
  label="$n uploads"
  [ "$run" = full ] && label="$n uploads, 20,000 in the upload dir"
  printf '%-38s %10.3f %8.2f %12s\n' "$label" "$per" "$(echo "$per / $base" | bc -l)" "$rss"
done
echo
echo "load after:  $(bench_load)"
}

main "$@" 2>&1 | tee "$work/out.txt"
[ "$result" = - ] || cp "$work/out.txt" "$result"
