#!/usr/bin/env bash
# Start cost of PKUNZIP.EXE and PKZIP.EXE from two builds, A and B (say, before and after a change
# of how they are linked), with hyperfine -N, paired: A B A B, so that a machine that slows down
# during the run weighs on both alike. The invocations are the cheapest real ones: extract a
# three-entry upload's FILE_ID.DIZ, and set an empty comment on it.
# Usage: bench/dynamic_start.sh BIN_A BIN_B [RESULT]   (default result: bench/dynamic_start_result.md)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
. "$src/bench/uploads.sh"
a=$(cd "$1" && pwd) b=$(cd "$2" && pwd)
result=${3:-$src/bench/dynamic_start_result.md}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
make_three_zip "$work"

linkage() { if readelf -lW "$1" | grep -q INTERP; then echo dynamic; else echo static; fi; }
pair() {  # pair TITLE PROGRAM ARGS...: A B A B of one program
  local title=$1 prog=$2; shift 2
  hyperfine -N --warmup 50 --runs 300 --export-markdown "$work/part.md" \
    -n "A $(linkage "$a/$prog") 1" "$a/$prog $*" -n "B $(linkage "$b/$prog") 1" "$b/$prog $*" \
    -n "A $(linkage "$a/$prog") 2" "$a/$prog $*" -n "B $(linkage "$b/$prog") 2" "$b/$prog $*" \
    > /dev/null
  { echo; echo "### $title: \`$prog $*\`"; echo; cat "$work/part.md"; } >> "$work/out.md"
}
pair 'PKUNZIP.EXE' PKUNZIP.EXE -#E THREE.ZIP FILE_ID.DIZ
pair 'PKZIP.EXE' PKZIP.EXE -# THREE.ZIP -z
{
  echo "# Start cost of the outside programs, two builds paired"
  echo
  echo "- commit: $(git -C "$src" rev-parse --short HEAD) ($(git -C "$src" log -1 --format=%s | cut -c1-70))"
  echo "- machine: $(uname -srm), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
  echo "- load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "- A: $a"
  echo "- B: $b"
  echo "- hyperfine -N, 50 warm-up runs and 300 runs per command"
  cat "$work/out.md"
} > "$result"
cat "$result"
