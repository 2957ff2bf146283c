#!/usr/bin/env bash
# The archive scanned once: SCAN.EXE over one large upload as the run lays it out for the scan
# (its entries extracted into BR101100.$$$, the archive itself in BR101100.$$$/ARCHIVE.$$$), in
# paired rounds (bench/paired.sh):
#   embedded-before  SCAN.EXE of an earlier build (BEFORE) on libclamav in the process: the
#                    archive itself unpacked again by the engine
#   embedded-after   this build's SCAN.EXE: the archive's own bytes without unpacking it again
#   embedded-tree    this build's SCAN.EXE over the extracted entries alone (no archive itself)
#   clamd-both       this build's SCAN.EXE through a clamd of the benchmark's own, over the tree
#                    and the archive itself (clamd unpacks it: no request can tell it otherwise)
#   clamd-tree       the same clamd over the extracted entries alone
# Each run must exit 0 (the upload is clean), so a side that does not scan fails; each clamd run
# meets a clamd started afresh (clamd remembers the files it found clean). The
# signatures are the project's test signatures, so the times are those of the scan, not of
# loading a database.
# Usage: bench/scan_once_bench.sh BEFORE_BIN [MB]   (MB default 100: about that many MiB of
# upload, deflated text). ROUNDS (default 5). The output goes to RESULT (default
# bench/scan_once_bench_result.txt; RESULT=- nowhere).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/paired.sh"
before=$(cd "$1" && pwd)
bin=${BRIMET_BIN_DIR:-$top/build/bin}
result=${RESULT:-$top/bench/scan_once_bench_result.txt}
rounds=${ROUNDS:-5}
mb=${2:-100}
work=$(mktemp -d /tmp/brimet-scan-once-XXXXXX)
clamd_pid=
trap '[ -n "$clamd_pid" ] && kill "$clamd_pid" 2> /dev/null; rm -rf "$work"' EXIT

main() {
bench_facts "$work"
echo "before:      $before"
echo "after:       $bin"
mkdir -p "$work"/{src,db,tmp,full,tree}
cp "$bin"/signatures/*.?db "$work/db/"
# Text that deflates to about three quarters, in files of 16 MiB, until the upload has MB MiB.
printf 'A large test archive\r\n' > "$work/src/FILE_ID.DIZ"
local n=$(( (mb * 4 / 3 + 8) / 16 )) i
for i in $(seq -w 1 "$n"); do head -c $((12 << 20)) /dev/urandom | base64 > "$work/src/PART$i.TXT"; done
(cd "$work/src" && zip -q -X "$work/UP.ZIP" FILE_ID.DIZ PART*.TXT)
echo "upload:      $(stat -c %s "$work/UP.ZIP") bytes, $((n + 1)) entries, $(du -sb "$work/src" | cut -f1) bytes unpacked"
for t in full tree; do
  mkdir -p "$work/$t/BR101100.\$\$\$"
  (cd "$work/$t/BR101100.\$\$\$" && unzip -q "$work/UP.ZIP")
done
mkdir "$work/full/BR101100.\$\$\$/ARCHIVE.\$\$\$"
ln "$work/UP.ZIP" "$work/full/BR101100.\$\$\$/ARCHIVE.\$\$\$/UP.ZIP"
cat > "$work/clamd.conf" << CONF
Foreground yes
LocalSocket $work/clamd.sock
DatabaseDirectory $work/db
TemporaryDirectory $work/tmp
LogFile $work/clamd.log
AlertExceedsMax yes
MaxFileSize 1000M
MaxScanSize 4000M
StreamMaxLength 1000M
MaxScanTime 0
CONF
# clamd keeps the digests of the files it found clean: each clamd run gets a clamd of its own,
# started afresh, as each upload of a board is new to its clamd.
start_clamd() {
  if [ -n "$clamd_pid" ]; then kill "$clamd_pid"; wait "$clamd_pid" 2> /dev/null || true; fi
  rm -f "$work/clamd.sock"
  /usr/sbin/clamd -c "$work/clamd.conf" > /dev/null 2>&1 &
  clamd_pid=$!
  for i in $(seq 1 300); do [ -S "$work/clamd.sock" ] && return 0; sleep 0.1; done
  echo "scan_once_bench: clamd did not start" >&2
  return 1
}
bench_prepare() { case $1 in clamd-*) start_clamd ;; esac; }
bench_run() {  # bench_run SIDE PHASE
  local rc=0 dir=$work/full/BR101100.\$\$\$ exe=$bin/SCAN.EXE opt=/DB=$work/db
  case $1 in
    embedded-before) exe=$before/SCAN.EXE ;;
    embedded-tree) dir=$work/tree/BR101100.\$\$\$ ;;
    clamd-both) opt=/CLAMD=$work/clamd.sock ;;
    clamd-tree) opt=/CLAMD=$work/clamd.sock; dir=$work/tree/BR101100.\$\$\$ ;;
  esac
  BRIMET_CLAMD_CONF=$work/clamd.conf "$exe" "$dir" "$opt" > "$work/side.out" 2>&1 || rc=$?
  echo "$rc" > "$work/side.rc"
}
bench_check() { [ "$(cat "$work/side.rc")" = 0 ] || { cat "$work/side.out" >&2; return 1; }; }
echo
echo "one upload of about $mb MiB, $rounds paired rounds:"
paired "$rounds" embedded-before embedded-after embedded-tree clamd-both clamd-tree -- \
  embedded-before/embedded-after embedded-before/embedded-tree embedded-after/embedded-tree \
  clamd-both/clamd-tree
echo "medians: the embedded engine's scan before takes ${PAIRED_MEDIAN[0]} times its time after;" \
  "before ${PAIRED_MEDIAN[1]} and after ${PAIRED_MEDIAN[2]} times the tree alone;" \
  "through clamd the tree and the archive take ${PAIRED_MEDIAN[3]} times the tree alone"
echo "load after:  $(bench_load)"
}

if [ "$result" = - ]; then main "$@"; else main "$@" 2>&1 | tee "$result"; fi
