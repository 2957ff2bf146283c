#!/usr/bin/env bash
# Lists a ZIP of 1,000,000 stored empty entries with brimet-list and with unzip -Z1 in paired
# rounds of hyperfine runs (bench/paired.sh), and measures brimet-list's peak memory. Targets:
# at most 0.33 of unzip's time (unzip at least 3 times brimet-list's), at most 8 MiB.
# Usage: bench/list_bench.sh [BUILD_DIR]   (default: build); the output goes to
# bench/list_bench_result.txt (RESULT=FILE elsewhere, RESULT=- nowhere), with the commit, the
# machine, the file system and the load. ROUNDS (default 5), RUNS (per round, 10).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/paired.sh"
result=${RESULT:-$here/bench/list_bench_result.txt}
build=$(cd "${1:-$here/build}" && pwd)
list="$build/bin/brimet-list"
[ -x "$list" ] || { echo "no $list: build the brimet-list target first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

main() {
bench_facts "$work"

python3 - "$work/BIG.ZIP" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    for i in range(1_000_000):
        z.writestr(f"F{i:07d}.TXT", b"")
PY
cd "$work"
echo "BIG.ZIP: $(stat -c %s BIG.ZIP) bytes, $(unzip -Z1 BIG.ZIP | wc -l) entries by unzip -Z1"
"$list" BIG.ZIP > list.txt && head -1 list.txt

paired_hyperfine "${ROUNDS:-5}" "${RUNS:-10}" brimet-list "$list BIG.ZIP" unzip "unzip -Z1 BIG.ZIP"
echo "unzip -Z1 takes ${PAIRED_MEDIAN[0]} times brimet-list's time (median; target at least 3)"

/usr/bin/time -v "$list" BIG.ZIP 2> "$work/time.txt" > /dev/null
peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
echo "brimet-list peak memory: $peak KiB (target at most 8192 KiB)"
echo "load after:  $(bench_load)"
}

main "$@" 2>&1 | tee "$work/out.txt"
[ "$result" = - ] || cp "$work/out.txt" "$result"
