#!/usr/bin/env bash
# The run benchmark: brimet against the shell pipeline of Info-ZIP tools over the same 1,000
# small uploads (each a FILE_ID.DIZ and two small files), comment and log on, scanning off;
# then brimet's time per archive with scanning on, and its peak memory.
# Usage: bench/run_bench.sh [COUNT] (default 1000). Needs hyperfine (make deps installs it).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${BRIMET_BIN_DIR:-$top/build/bin}
reference=${BRIMET_REFERENCE_RUN:-$top/../shared/bench/reference-run.sh}
count=${1:-1000}
work=$(mktemp -d /tmp/brimet-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{master,src,pk,scan}
cp "$bin/PKUNZIP.EXE" "$bin/PKZIP.EXE" "$work/pk/"
cp "$bin/SCAN.EXE" "$work/scan/"
printf 'Checked by the board\r\n' > "$work/comment.txt"

echo "making $count archives..."
for i in $(seq -w 1 "$count"); do
  d="$work/src/$i"
  mkdir -p "$d"
  printf 'Upload number %s\r\nA small test archive\r\n' "$i" > "$d/FILE_ID.DIZ"
  printf 'readme of %s\r\n' "$i" > "$d/README.TXT"
  head -c 600 /dev/urandom | base64 > "$d/DATA.TXT"
  (cd "$d" && zip -q -X "$work/master/UP$i.ZIP" FILE_ID.DIZ README.TXT DATA.TXT)
done

config() {  # config SCAN(Y/N)
  printf '%s\n' "$work/files.bbs" "$work/up" "$work/bad" "$work/pk" 2 "$work" 0 0 0 0 O "$1" \
    "$work/scan" "/DB=$bin/signatures" Y "$work/comment.txt" Y "$work/brimet.log"
}
config N > "$work/noscan.cfg"
config Y > "$work/scan.cfg"
prepare="rm -rf $work/inbox $work/up $work/bad $work/files.bbs $work/*.log $work/*.LOG; cp -r $work/master $work/inbox; mkdir $work/up $work/bad; sync"

hyperfine --warmup 1 --runs ${RUNS:-5} --prepare "$prepare" --export-markdown "$work/result.md" \
  -n brimet "cd $work/inbox && TERM=dumb $bin/brimet $work/noscan.cfg" \
  -n reference-run.sh "cd $work/inbox && bash $reference $work/files.bbs $work/up $work/bad $work/comment.txt $work/ref.log"
cat "$work/result.md"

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
