#!/usr/bin/env bash
# Lists a ZIP of 1,000,000 stored empty entries with brimet-list and with unzip -Z1, side by side
# under hyperfine (runs alternate, so a loaded machine weighs on both), and measures
# brimet-list's peak memory. Targets: at most 0.33 of unzip's time, at most 8 MiB.
# Usage: bench/list_bench.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
list="$build/bin/brimet-list"
[ -x "$list" ] || { echo "no $list: build the brimet-list target first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/BIG.ZIP" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    for i in range(1_000_000):
        z.writestr(f"F{i:07d}.TXT", b"")
PY
cd "$work"
echo "BIG.ZIP: $(stat -c %s BIG.ZIP) bytes, $(unzip -Z1 BIG.ZIP | wc -l) entries by unzip -Z1"
echo "commit $(git -C "$here" rev-parse --short HEAD), $(uname -n), load $(cut -d' ' -f1-3 /proc/loadavg)"
"$list" BIG.ZIP > list.txt && head -1 list.txt

hyperfine -N --warmup 2 --runs 20 --export-markdown "$work/times.md" \
  "$list BIG.ZIP" "unzip -Z1 BIG.ZIP"
cat "$work/times.md"

/usr/bin/time -v "$list" BIG.ZIP 2> "$work/time.txt" > /dev/null
peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
echo "brimet-list peak memory: $peak KiB (target at most 8192 KiB)"
