#!/usr/bin/env bash
# PKUNZIP.EXE extracting at least 1 MB of each ZIP method against the reference reader of that
# method on the same archive, in paired rounds of hyperfine runs (bench/paired.sh): unzip -p for
# Shrink, Implode and Deflate64, 7z x -so for LZMA, XZ and Zstandard; Reduce, which neither
# reads, in MB/s. Peak memory from /usr/bin/time -v.
# Usage: bench/methods_bench.sh [BIN_DIR]   (default: build/bin); results in
# bench/methods_bench_result.md (its "## Notes" section, written by hand, is kept), with the
# commit, the machine, the file system and the load. ROUNDS (default 5), RUNS (per round, 10).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
. "$src/bench/paired.sh"
bin=$(cd "${1:-$src/build/bin}" && pwd)
data="$src/archives/testdata/zip_methods"
out="$src/bench/methods_bench_result.md"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Copies every entry of ARCHIVE N times under new names, raw bytes untouched, into BIG.
repeat() {
  python3 - "$1" "$2" "$3" <<'PY'
import struct, sys, zipfile
src, copies, dst = sys.argv[1], int(sys.argv[2]), sys.argv[3]
raw = open(src, "rb").read()
entries = []
for info in zipfile.ZipFile(src).infolist():
    o = info.header_offset
    n, x = struct.unpack("<HH", raw[o + 26:o + 30])
    data = raw[o + 30 + n + x:o + 30 + n + x + info.compress_size]
    entries.append((info, data))
out, central, count = bytearray(), bytearray(), 0
for i in range(copies):
    for info, data in entries:
        name = ("%d_" % i + info.filename.replace("/", "_")).encode("cp437", "replace")
        flags = info.flag_bits & ~0x0808
        fixed = struct.pack("<HHHHHIIIHH", 20, flags, info.compress_type, 0, 0x21, info.CRC,
                            len(data), info.file_size, len(name), 0)
        central += b"PK\1\2" + struct.pack("<H", 20) + fixed + struct.pack("<HHHII", 0, 0, 0, 0,
                                                                            len(out)) + name
        out += b"PK\3\4" + fixed + name + data
        count += 1
cd = len(out)
out += central + b"PK\5\6" + struct.pack("<HHHHIIH", 0, 0, count, count, len(central), cd, 0)
open(dst, "wb").write(out)
PY
}

# Text of about 4 MB for the methods 7-Zip writes.
for i in $(seq 1 40); do cat "$src/README.md" "$src/brimet.1"; done > text.txt
head -c 4000000 text.txt > BIG.TXT
7z a -tzip -mm=Deflate64 D64.ZIP BIG.TXT > /dev/null
7z a -tzip -mm=LZMA LZMA.ZIP BIG.TXT > /dev/null
cp "$data/commons-compress__moby-imploded.zip" IMPLODE.ZIP
repeat "$data/sharpcompress__Zip.shrink.zip" 12 SHRINK.ZIP
repeat "$data/sharpcompress__Zip.reduce4.zip" 12 REDUCE.ZIP
repeat "$data/sharpcompress__WinZip27_XZ.zipx" 12 XZ.ZIP
repeat "$data/sharpcompress__WinZip27_ZSTD.zipx" 12 ZSTD.ZIP
mkdir OUT

[ -f "$out" ] && sed -n '/^## Notes/,$p' "$out" > notes.md
{
  echo "# PKUNZIP.EXE per ZIP method against the reference readers"
  echo
  bench_facts "$work" | sed 's/$/  /'
  echo
} > "$out"
unzipped() { unzip -l "$1" | tail -1 | awk '{print $1}'; }
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}'; }
pk="$bin/PKUNZIP.EXE -#E"
for method in SHRINK IMPLODE D64 LZMA XZ ZSTD REDUCE; do
  zip=$method.ZIP
  bytes=$(unzipped "$zip")
  case $method in
    SHRINK | IMPLODE | D64) ref="unzip -p $zip" ;;
    *) ref="7z x -so $zip" ;;
  esac
  echo "## $method: $bytes bytes of output" >> "$out"
  if [ "$method" = REDUCE ]; then
    hyperfine --warmup 3 --export-json r.json --prepare "rm -f OUT/*" \
      -n "PKUNZIP.EXE $method" "$pk $zip '*.*' OUT/" > /dev/null
    python3 -c "import json;t=json.load(open('r.json'))['results'][0]['mean'];print('%.1f MB/s (mean %.1f ms)'%($bytes/t/1e6,t*1e3))" >> "$out"
  else
    # unzip -p and 7z x -so write to standard output, which hyperfine -N sends to /dev/null.
    { echo '```'; paired_hyperfine "${ROUNDS:-5}" "${RUNS:-10}" PKUNZIP.EXE "$pk $zip *.* OUT/" \
        reference "$ref" --prepare "sh -c 'rm -f OUT/*; sync'"; echo '```'; } >> "$out"
  fi
  rm -f OUT/*
  echo "peak memory: PKUNZIP.EXE $(peak $pk "$zip" '*.*' OUT/) KiB" >> "$out"
  rm -f OUT/*
  [ "$method" = REDUCE ] || echo "peak memory: reference $(peak $ref) KiB" >> "$out"
  echo >> "$out"
done
echo "load after: $(bench_load)" >> "$out"
if [ -s notes.md ]; then echo >> "$out"; cat notes.md >> "$out"; fi
cat "$out"
