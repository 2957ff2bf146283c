#!/usr/bin/env bash
# The scan benchmark: COUNT uploads with scanning on, the last of them carrying the EICAR test
# file, and a generated database of 3.1 million signatures (bench/make_signatures.py), compared
# in paired rounds (bench/paired.sh):
#   brimet-clamd      brimet, SCAN.EXE handing each extracted file to one clamd (/CLAMD=socket)
#   reference+clamd   the shell pipeline of ../shared/bench/reference-run.sh with a scan step
#                     added after the description check: unzip into a temporary directory,
#                     clamdscan over it and over the archive, against the same clamd
# then brimet-embedded (SCAN.EXE loading the signatures itself for every archive) over
# EMBEDDED_COUNT uploads, and the peak memory of each (and of clamd). Every run must publish all
# uploads but the infected one and refuse that one, so a side that does not scan fails; the
# pipeline's warm-up run goes through wrappers that count its unzip, zip and clamdscan calls and
# the benchmark stops unless each step ran once per upload it reached.
# Usage: bench/scan_bench.sh [COUNT] (default 100). Everything, the signatures too, is written
# under one temporary directory that is removed at the end; the output goes to
# bench/scan_bench_result.txt (RESULT=FILE elsewhere, RESULT=- nowhere), with the commit, the
# machine, the file system and the load.
# Environment: ROUNDS (paired rounds, default 5; 0 checks the pipeline and stops), SIGNATURES
# (default 3105000), SIGNATURES_DIR (a database made earlier by make_signatures.py, kept by the
# caller, instead of a fresh one), EMBEDDED_COUNT (uploads for the embedded run, default 10; each
# costs a full signature load), BRIMET_REFERENCE_SCAN_RUN (a pipeline with its scan step already
# in place, instead of the one made here from BRIMET_REFERENCE_RUN).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/uploads.sh"
. "$top/bench/paired.sh"
bin=${BRIMET_BIN_DIR:-$top/build/bin}
reference=${BRIMET_REFERENCE_RUN:-$top/../shared/bench/reference-run.sh}
result=${RESULT:-$top/bench/scan_bench_result.txt}
rounds=${ROUNDS:-5}
count=${1:-100}
signatures=${SIGNATURES:-3105000}
embedded_count=${EMBEDDED_COUNT:-10}
work=$(mktemp -d /tmp/brimet-scan-bench-XXXXXX)
clamd_pid=
cleanup() {
  if [ -n "$clamd_pid" ]; then kill "$clamd_pid" 2>/dev/null && wait "$clamd_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
# The pipeline's own temporary directories too.
export TMPDIR=$work/tmp

main() {
mkdir -p "$work"/{master,src,pk,scan,tmp}
bench_facts "$work"
sigs=${SIGNATURES_DIR:-$work/signatures}
if [ ! -s "$sigs/brimet-gen.hdb" ]; then
  python3 "$top/bench/make_signatures.py" "$sigs" --signatures "$signatures"
fi
echo "signatures:  $(du -sh "$sigs" | cut -f1) in $(cat "$sigs"/*.?db | wc -l) lines"

cp "$bin/PKUNZIP.EXE" "$bin/PKZIP.EXE" "$work/pk/"
cp "$bin/SCAN.EXE" "$work/scan/"
printf 'Checked by the board\r\n' > "$work/comment.txt"
make_uploads "$work/src" "$work/master" "$count"
# The last upload carries the EICAR test file (put together from two halves, as
# make_signatures.py does), which every signature kind of the database finds.
infected=$(ls "$work/master" | sort | tail -1)
printf '%s%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR' '-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' \
  > "$work/src/EICAR.COM"
(cd "$work/src" && zip -q -X "$work/master/$infected" EICAR.COM)

# One clamd for brimet and the pipeline alike, as a board runs it.
sock=$work/clamd.sock
cat > "$work/clamd.conf" <<EOC
Foreground yes
LocalSocket $sock
DatabaseDirectory $sigs
TemporaryDirectory $work/tmp
LogFile $work/clamd.log
AlertExceedsMax yes
AlertEncrypted yes
SelfCheck 0
EOC
start=$EPOCHREALTIME
clamd --foreground --config-file="$work/clamd.conf" > "$work/clamd.out" 2>&1 &
clamd_pid=$!
until clamdscan --config-file="$work/clamd.conf" --ping 1 > /dev/null 2>&1; do
  kill -0 "$clamd_pid" || { cat "$work/clamd.out"; exit 1; }
  sleep 0.1
done
echo "clamd loaded the signatures in $(echo "$EPOCHREALTIME - $start" | bc -l | cut -c1-5) s"

# The pipeline with its scan step, put where brimet scans: after the description was found
# (after the end of the branch that refuses an upload without one).
pipeline=${BRIMET_REFERENCE_SCAN_RUN:-$work/reference-scan-run.sh}
if [ -z "${BRIMET_REFERENCE_SCAN_RUN:-}" ]; then
  awk -v conf="$work/clamd.conf" '
    { print }
    /NO \.DIZ found in/ { nodiz = 1 }
    nodiz && /^  fi$/ {
      nodiz = 0
      print "  t=$(mktemp -d)"
      print "  if ! unzip -qq \"$z\" -d \"$t\"; then"
      print "    printf '\''ERROR in .ZIP : %s\\r\\n'\'' \"$z\" >> \"$log\"; mv -f \"$z\" \"$bad/\"; rm -rf \"$t\"; continue"
      print "  fi"
      print "  clamdscan --config-file=" conf " --fdpass --no-summary --quiet \"$t\" \"$z\"; s=$?"
      print "  rm -rf \"$t\""
      print "  if [ $s = 1 ]; then printf '\''VIRUS Detected in .ZIP : %s\\r\\n'\'' \"$z\" >> \"$log\"; mv -f \"$z\" \"$bad/\"; continue; fi"
      print "  if [ $s != 0 ]; then printf '\''Uncertified file detected - %s\\r\\n'\'' \"$z\" >> \"$log\"; continue; fi"
    }' "$reference" > "$pipeline"
fi
echo "pipeline:    $pipeline"
counted_tools "$work/counted" unzip zip clamdscan

config() {  # config SCANOPTIONS
  printf '%s\n' "$work/files.bbs" "$work/up" "$work/bad" "$work/pk" 2 "$work" 0 0 0 0 O Y \
    "$work/scan" "$1" Y "$work/comment.txt" Y "$work/brimet.log"
}
config "/CLAMD=$sock" > "$work/clamd.cfg"
config "/DB=$sigs" > "$work/embedded.cfg"
prepare="rm -rf $work/inbox $work/up $work/bad $work/files.bbs $work/*.log $work/*.LOG; cp -r $work/master $work/inbox; mkdir $work/up $work/bad; sync"

bench_prepare() { eval "$prepare"; }
bench_run() {  # bench_run SIDE PHASE
  case $1 in
    brimet-clamd) (cd "$work/inbox" && BRIMET_CLAMD_CONF="$work/clamd.conf" TERM=dumb \
                     "$bin/brimet" "$work/clamd.cfg") \
                    > /dev/null 2> "$work/side.err" ;;
    reference+clamd)
      local path=$PATH
      [ "$2" = warm-up ] && path=$work/counted/bin:$PATH
      (cd "$work/inbox" && PATH=$path bash "$pipeline" "$work/files.bbs" "$work/up" "$work/bad" \
         "$work/comment.txt" "$work/ref.log") > /dev/null 2> "$work/side.err" ;;
  esac
}
bench_check() {  # all uploads published but the infected one, which was refused
  local published refused
  published=$(find "$work/up" -type f | wc -l)
  refused=$(find "$work/bad" -type f -name "$infected" | wc -l)
  if [ "$published" != $((count - 1)) ] || [ "$refused" != 1 ]; then
    echo "$1 published $published of $((count - 1)) clean uploads and refused $refused of 1 infected" >&2
    cat "$work/side.err" >&2
    return 1
  fi
  [ "$1" = reference+clamd ] && [ "$2" = warm-up ] || return 0
  # The infected upload stops after its scan: no comment, no description taken.
  expect_calls "$work/counted" unzip '^-Z1 ' "$count" "list an archive" &&
    expect_calls "$work/counted" unzip '^-qq .* -d ' "$count" "extract it for the scan" &&
    expect_calls "$work/counted" clamdscan '--fdpass' "$count" "scan it" &&
    expect_calls "$work/counted" zip '^-q -z ' $((count - 1)) "set the comment" &&
    expect_calls "$work/counted" unzip '^-o -qq .* FILE_ID.DIZ$' $((count - 1)) "extract FILE_ID.DIZ"
}

echo
echo "$count uploads with scanning through clamd, $rounds paired rounds:"
paired "$rounds" brimet-clamd reference+clamd -- brimet-clamd/reference+clamd
[ "$rounds" = 0 ] && { echo "pipeline checked"; return 0; }
echo "brimet takes ${PAIRED_MEDIAN[0]} of the pipeline's time (median)"

eval "$prepare"
ls "$work/inbox" | sort | tail -n +"$((embedded_count + 1))" | (cd "$work/inbox" && xargs -r rm -f)
echo
echo "brimet-embedded over $embedded_count uploads:"
(cd "$work/inbox" && TERM=dumb /usr/bin/time -f '%e s elapsed, %M KB peak' "$bin/brimet" \
  "$work/embedded.cfg" > /dev/null) 2> "$work/embedded.time"
tail -1 "$work/embedded.time"
secs=$(tail -1 "$work/embedded.time" | awk '{print $1}')
echo "per upload, embedded: $(echo "$secs * 1000 / $embedded_count" | bc -l | cut -c1-7) ms"
echo "accepted, embedded: $(find "$work/up" -type f | wc -l) of $embedded_count"

peak() {  # peak NAME COMMAND: the largest resident set of the command or any of its children
  eval "$prepare"
  /usr/bin/time -v bash -c "$2" 2>&1 >/dev/null | sed -n "s/.*Maximum resident set size (kbytes): /$1 peak KB: /p"
}
echo
peak brimet-clamd "cd $work/inbox && TERM=dumb $bin/brimet $work/clamd.cfg"
peak reference+clamd "cd $work/inbox && bash $pipeline $work/files.bbs $work/up $work/bad $work/comment.txt $work/ref.log"
echo "clamd peak KB: $(awk '/VmHWM/ {print $2}' /proc/"$clamd_pid"/status)"
echo
echo "load after:  $(bench_load)"
}

main "$@" 2>&1 | tee "$work/out.txt"
[ "$result" = - ] || cp "$work/out.txt" "$result"
