#!/usr/bin/env bash
# Lists a ZIP of 100,000 small entries with brimet-list and with unzip -Z1, side by side under
# hyperfine, and measures brimet-list's peak memory. Targets: at most half unzip's time, under
# 16 MiB. Usage: bench/list_bench.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
list="$build/bin/brimet-list"
[ -x "$list" ] || { echo "no $list: build the brimet-list target first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 100,000 small files in 100 directories, zipped by Info-ZIP.
python3 - "$work/src" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(100):
    os.makedirs(f"{root}/D{d:02d}")
    for f in range(1000):
        with open(f"{root}/D{d:02d}/F{f:03d}.TXT", "w") as out:
            out.write(f"entry {d} {f}\r\n")
PY
(cd "$work/src" && zip -q -r -D ../BIG.ZIP .)
rm -rf "$work/src"
cd "$work"
echo "BIG.ZIP: $(stat -c %s BIG.ZIP) bytes, $(unzip -Z1 BIG.ZIP | wc -l) entries by unzip -Z1"
"$list" BIG.ZIP > list.txt && head -1 list.txt

hyperfine -N --warmup 3 --runs 20 --export-markdown "$work/times.md" \
  "$list BIG.ZIP" "unzip -Z1 BIG.ZIP"
cat "$work/times.md"

/usr/bin/time -v "$list" BIG.ZIP 2> "$work/time.txt" > /dev/null
peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
echo "brimet-list peak memory: $peak KiB (target under 16384 KiB)"
