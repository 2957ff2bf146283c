#!/usr/bin/env bash
# The claim's one reading of an upload, measured paired: brimet of an earlier build (BEFORE, its
# own PKUNZIP.EXE and PKZIP.EXE) against this build (AFTER), the file base on (FILE BASE, so each
# upload's SHA-256 is taken), comment and log on, scanning off, in rounds over the same uploads.
# Small uploads (make_uploads) by default; with MB=N, COUNT uploads of about N MiB each (a
# FILE_ID.DIZ and N MiB of random bytes, stored).
# Usage: bench/once_bench.sh BEFORE_BIN [COUNT]   (COUNT default 1000; this build: build/bin,
# BRIMET_BIN_DIR elsewhere). ROUNDS (default 5). The output goes to RESULT (default
# bench/once_bench_result.txt, appended; RESULT=- nowhere).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/uploads.sh"
. "$top/bench/paired.sh"
before=$(cd "$1" && pwd)
bin=${BRIMET_BIN_DIR:-$top/build/bin}
result=${RESULT:-$top/bench/once_bench_result.txt}
rounds=${ROUNDS:-5}
count=${2:-1000}
mb=${MB:-0}
for f in "$before/brimet" "$bin/brimet"; do
  [ -e "$f" ] || { echo "once_bench: no $f" >&2; exit 2; }
done
work=$(mktemp -d /tmp/brimet-once-XXXXXX)
trap 'rm -rf "$work"' EXIT

make_large() {  # make_large SRC MASTER COUNT MB
  local i d
  echo "making $3 archives of $4 MiB..."
  for i in $(seq -w 1 "$3"); do
    d="$1/$i"
    mkdir -p "$d"
    printf 'Upload number %s\r\nA large test archive\r\n' "$i" > "$d/FILE_ID.DIZ"
    head -c "$(($4 << 20))" /dev/urandom > "$d/DATA.BIN"
    (cd "$d" && zip -q -X -0 "$2/UP$i.ZIP" FILE_ID.DIZ DATA.BIN)
  done
}

main() {
mkdir -p "$work"/{master,src,pk-before,pk-after}
cp "$before/PKUNZIP.EXE" "$before/PKZIP.EXE" "$work/pk-before/"
cp "$bin/PKUNZIP.EXE" "$bin/PKZIP.EXE" "$work/pk-after/"
printf 'Checked by the board\r\n' > "$work/comment.txt"
bench_facts "$work"
echo "before:      $before"
echo "after:       $bin"
if [ "$mb" -gt 0 ]; then make_large "$work/src" "$work/master" "$count" "$mb"; else
  make_uploads "$work/src" "$work/master" "$count"; fi
for side in before after; do
  printf '%s\n' "$work/files.bbs" "$work/up" "$work/bad" "$work/pk-$side" 2 "$work" 0 0 0 0 O N \
    "$work/scan" "/DB=$bin/signatures" Y "$work/comment.txt" Y "$work/brimet.log" "[brimet]" \
    "FILE BASE = $work/files.db" > "$work/$side.cfg"
done
bench_prepare() {
  rm -rf "$work"/inbox "$work"/up "$work"/bad "$work"/files.bbs "$work"/*.log "$work"/*.LOG \
    "$work"/files.db*
  cp -r "$work/master" "$work/inbox"
  mkdir "$work/up" "$work/bad"
}
bench_run() {  # bench_run SIDE PHASE
  local exe=$before/brimet
  [ "$1" = after ] && exe=$bin/brimet
  (cd "$work/inbox" && TERM=dumb "$exe" "$work/$1.cfg") > /dev/null 2> "$work/side.err"
}
bench_check() {
  local published rows
  published=$(find "$work/up" -type f | wc -l)
  rows=$(sqlite3 "$work/files.db" "SELECT count(*) FROM files WHERE length(sha256) = 64")
  [ "$published" = "$count" ] && [ "$rows" = "$count" ] ||
    { echo "$1 published $published of $count, $rows digests" >&2; return 1; }
}
echo
echo "$count uploads$([ "$mb" -gt 0 ] && echo " of $mb MiB"), file base on, $rounds paired rounds:"
paired "$rounds" before after -- before/after
echo "median: before takes ${PAIRED_MEDIAN[0]} times after's time"
echo "read by the run's own process per upload (strace, children not counted):"
for side in before after; do
  bench_prepare "$side"
  local exe=$before/brimet
  [ "$side" = after ] && exe=$bin/brimet
  (cd "$work/inbox" && TERM=dumb strace -e trace=read,copy_file_range -o "$work/strace.$side" \
    "$exe" "$work/$side.cfg") > /dev/null 2>&1
  awk -v side="$side" -v n="$count" '
    /^read\(/ { r += $NF } /^copy_file_range\(/ { c += $NF }
    END { printf "%-7s read %.0f bytes, copy_file_range %.0f bytes per upload\n", side, r / n, c / n }
  ' "$work/strace.$side"
done
echo "load after:  $(bench_load)"
}

if [ "$result" = - ]; then main "$@"; else main "$@" 2>&1 | tee -a "$result"; fi
