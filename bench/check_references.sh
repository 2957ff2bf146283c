#!/usr/bin/env bash
# Checks that the benchmarks refuse a reference that skips its work: each is run once in its
# checking mode (ROUNDS=0: the counted warm-up only, a handful of uploads, a small signature
# database), with its own reference, which must pass, and with one that leaves a step out, which
# must make the benchmark fail: the pipeline without the comment step for run_bench.sh, the plain
# pipeline without a scan step for scan_bench.sh. Counts calls and files, never times, so it
# gives the same answer on a loaded machine. Usage: bench/check_references.sh (after make build;
# BRIMET_BIN_DIR names another build's bin/)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
reference=${BRIMET_REFERENCE_RUN:-$top/../shared/bench/reference-run.sh}
# A checkout without the shared reference beside it has nothing to check against (exit 77 is
# CTest's "skipped").
if [ ! -f "$reference" ]; then
  echo "skipped: no reference pipeline at $reference (BRIMET_REFERENCE_RUN names another)"
  exit 77
fi
work=$(mktemp -d /tmp/brimet-bench-check-XXXXXX)
trap 'rm -rf "$work"' EXIT
export ROUNDS=0 RESULT=- SIGNATURES=2000
failures=0

expect() {  # expect passed|failed WHAT COMMAND...: runs the benchmark, its output kept in $work/out
  local want=$1 what=$2 got=passed
  shift 2
  "$@" > "$work/out" 2>&1 || got=failed
  if [ "$got" = "$want" ]; then
    echo "ok: $what: the benchmark $got"
    [ "$want" = passed ] || grep -B1 'did not do its work' "$work/out" | sed 's/^/    /'
  else
    echo "FAILED: $what: the benchmark $got, it should have $want" >&2
    sed 's/^/    /' "$work/out" >&2
    failures=$((failures + 1))
  fi
}

grep -q 'zip -q -z' "$reference"
grep -v 'zip -q -z' "$reference" > "$work/no-comment-run.sh"
expect passed "run_bench.sh, its own pipeline" bash "$top/bench/run_bench.sh" 5
expect failed "run_bench.sh, the pipeline without its comment step" \
  env BRIMET_REFERENCE_RUN="$work/no-comment-run.sh" bash "$top/bench/run_bench.sh" 5
expect passed "scan_bench.sh, its own pipeline with the scan step" bash "$top/bench/scan_bench.sh" 5
expect failed "scan_bench.sh, the pipeline with its scan step removed" \
  env BRIMET_REFERENCE_SCAN_RUN="$reference" bash "$top/bench/scan_bench.sh" 5
[ "$failures" = 0 ]
