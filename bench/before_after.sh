#!/usr/bin/env bash
# One change measured as the run benchmark measures brimet, paired: the floor, brimet of an
# earlier build (BEFORE, its own PKUNZIP.EXE and PKZIP.EXE), brimet of this build (AFTER) and
# the shell pipeline, in rounds over the same small uploads (comment and log on, scanning off);
# each round gives AFTER's and BEFORE's multiples of the floor and the pipeline's multiple of
# each; beside it the processor time of each side's runs, the programs they start included,
# which a loaded machine skews less than the wall time. Then the system calls of the run's own
# process per upload (strace -c, the programs it starts not counted) for both builds.
# Usage: bench/before_after.sh BEFORE_BIN [COUNT]   (COUNT default 1000; this build: build/bin,
# BRIMET_BIN_DIR elsewhere). ROUNDS (default 5). The output goes to
# bench/before_after_result.txt (RESULT=FILE elsewhere, RESULT=- nowhere).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/uploads.sh"
. "$top/bench/paired.sh"
before=$(cd "$1" && pwd)
bin=${BRIMET_BIN_DIR:-$top/build/bin}
floor=${BRIMET_FLOOR_DIR:-$(dirname "$bin")/bench}
reference=${BRIMET_REFERENCE_RUN:-$top/../shared/bench/reference-run.sh}
result=${RESULT:-$top/bench/before_after_result.txt}
rounds=${ROUNDS:-5}
count=${2:-1000}
for f in "$before/brimet" "$bin/brimet" "$floor/floor_run" "$floor/floor_noop" "$reference"; do
  [ -e "$f" ] || { echo "before_after: no $f" >&2; exit 2; }
done
work=$(mktemp -d /tmp/brimet-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

main() {
mkdir -p "$work"/{master,src,pk-before,pk-after}
cp "$before/PKUNZIP.EXE" "$before/PKZIP.EXE" "$work/pk-before/"
cp "$bin/PKUNZIP.EXE" "$bin/PKZIP.EXE" "$floor/floor_noop" "$work/pk-after/"
printf 'Checked by the board\r\n' > "$work/comment.txt"
bench_facts "$work"
echo "before:      $before"
echo "after:       $bin"
make_uploads "$work/src" "$work/master" "$count"
for side in before after; do
  printf '%s\n' "$work/files.bbs" "$work/up" "$work/bad" "$work/pk-$side" 2 "$work" 0 0 0 0 O N \
    "$work/scan" "/DB=$bin/signatures" Y "$work/comment.txt" Y "$work/brimet.log" > "$work/$side.cfg"
done
bench_prepare() {
  rm -rf "$work"/inbox "$work"/up "$work"/bad "$work"/files.bbs "$work"/*.log "$work"/*.LOG \
    "$work"/floor-work
  cp -r "$work/master" "$work/inbox"
  mkdir "$work/up" "$work/bad" "$work/floor-work"
}
bench_run() {  # bench_run SIDE PHASE
  case $1 in
    floor) (cd "$work/inbox" && "$floor/floor_run" "$work/pk-after/floor_noop" "$work/inbox" \
             "$work/floor-work" "$work/up" "$work/files.bbs") > /dev/null ;;
    before) (cd "$work/inbox" && TERM=dumb "${cpu[@]}" "$work/cpu.before" "$before/brimet" \
               "$work/before.cfg") > /dev/null 2> "$work/side.err" ;;
    after) (cd "$work/inbox" && TERM=dumb "${cpu[@]}" "$work/cpu.after" "$bin/brimet" \
              "$work/after.cfg") > /dev/null 2> "$work/side.err" ;;
    reference) (cd "$work/inbox" && bash "$reference" "$work/files.bbs" "$work/up" "$work/bad" \
                  "$work/comment.txt" "$work/ref.log") > /dev/null ;;
  esac
}
bench_check() {
  local published
  published=$(find "$work/up" -type f | wc -l)
  [ "$published" = "$count" ] || { echo "$1 published $published of $count" >&2; return 1; }
}

# The processor time of each run of brimet with the programs it starts (user + system), which a
# loaded machine inflates less than the wall time: one line a run, the warm-up's first.
cpu=(/usr/bin/time -f '%U %S' -a -o)
echo
echo "$count uploads, $rounds paired rounds:"
paired "$rounds" floor before after reference -- \
  after/floor before/floor reference/after reference/before before/after
echo "medians: after ${PAIRED_MEDIAN[0]} and before ${PAIRED_MEDIAN[1]} times the floor;" \
  "the pipeline takes ${PAIRED_MEDIAN[2]} times after's time and ${PAIRED_MEDIAN[3]} times before's"

echo
echo "processor time of brimet and the programs it starts (user + system), per round:"
paste -d' ' "$work/cpu.before" "$work/cpu.after" | tail -n +2 | awk '
  { b = $1 + $2; a = $3 + $4; printf "round %d  before %7.3f s  after %7.3f s  before/after %.2fx\n", NR, b, a, b / a
    r[NR] = b / a; bs[NR] = b; as[NR] = a }
  function median(v, n,   i, j, t) {
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  END { printf "medians: before %.3f s, after %.3f s, before/after %.2fx\n", median(bs, NR), median(as, NR), median(r, NR) }'

echo
echo "system calls of the run's own process per upload (strace -c, children not counted):"
for side in before after; do
  bench_prepare "$side"
  local exe=$before/brimet
  [ "$side" = after ] && exe=$bin/brimet
  (cd "$work/inbox" && TERM=dumb strace -c -o "$work/strace.$side" "$exe" "$work/$side.cfg") \
    > /dev/null 2>&1
  awk -v side="$side" -v n="$count" '
    $NF == "total" { total = $4 }
    $1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" { calls[$NF] = $4 }
    END {
      printf "%-7s %6.1f per upload:", side, total / n
      for (c in calls) if (calls[c] / n >= 2) printf " %s %.0f", c, calls[c] / n
      printf "\n"
    }' "$work/strace.$side"
done
echo "load after:  $(bench_load)"
}

main "$@" 2>&1 | tee "$work/out.txt"
[ "$result" = - ] || cp "$work/out.txt" "$result"
