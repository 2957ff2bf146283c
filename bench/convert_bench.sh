#!/usr/bin/env bash
# The repacking of CONVERT TO ZIP: `UNPACK.EXE -Z` against what a sysop would do by hand with
# Debian's archivers, the type's extractor into a directory and then `zip -r -q` of it (Deflate,
# level 6, as libarchive's ZIP writer), in paired rounds (bench/paired.sh). The archives hold 200
# files, 40 MiB in all, half text, half random bytes, in two folders. Each side's ZIP is tested
# with `unzip -tq`, so a side that wrote no whole ZIP stops the benchmark.
# Usage: bench/convert_bench.sh [BIN_DIR] (default: build/bin); the output goes to
# bench/convert_bench_result.txt (RESULT=FILE elsewhere, RESULT=- nowhere). ROUNDS (default 5).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
. "$src/bench/paired.sh"
result=${RESULT:-$src/bench/convert_bench_result.txt}
rounds=${ROUNDS:-5}
bin=$(cd "${1:-$src/build/bin}" && pwd)
work=$(mktemp -d /tmp/brimet-convert-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

main() {
bench_facts "$work"
mkdir -p "$work/files/DATA" "$work/files/TEXT"
for i in $(seq 1 100); do
  head -c 204800 /dev/urandom > "$work/files/DATA/R$i.BIN"
  python3 -c "import sys; sys.stdout.write(''.join('line %d of file $i\n' % n for n in range(12000)))" \
    > "$work/files/TEXT/T$i.TXT"
done
(cd "$work/files" && 7z a -bd -y -mmt=1 ../GAME.7Z . > /dev/null && tar czf ../GAME.TGZ . &&
  arj a -r -y ../GAME.ARJ > /dev/null)
ls -l "$work"/GAME.* | awk '{print "archive:     " $9 ", " $5 " bytes"}'

bench_prepare() { rm -rf "$work/out" "$work/OUT.ZIP"; mkdir "$work/out"; }
by_hand() { (cd "$work/out" && zip -r -q -6 "$work/OUT.ZIP" .); }
bench_run() {
  case $1 in
    repack-7z) "$bin/UNPACK.EXE" -Z "$work/GAME.7Z" "$work/OUT.ZIP" ;;
    7z-zip) 7z x -bd -y -mmt=1 -o"$work/out" "$work/GAME.7Z" > /dev/null && by_hand ;;
    repack-tgz) "$bin/UNPACK.EXE" -Z "$work/GAME.TGZ" "$work/OUT.ZIP" ;;
    tar-zip) tar xzf "$work/GAME.TGZ" -C "$work/out" && by_hand ;;
    repack-arj) "$bin/UNPACK.EXE" -Z "$work/GAME.ARJ" "$work/OUT.ZIP" ;;
    arj-zip) (cd "$work/out" && arj x -y -+ "$work/GAME.ARJ" > /dev/null) && by_hand ;;
  esac
}
bench_check() {  # a whole ZIP of the 200 files
  unzip -tq "$work/OUT.ZIP" > /dev/null &&
    [ "$(unzip -Z1 "$work/OUT.ZIP" | grep -vc '/$')" = 200 ]
}
echo
echo "7Z (7z x, one thread, then zip -r):"
paired "$rounds" repack-7z 7z-zip -- repack-7z/7z-zip
echo
echo "TGZ (tar xzf, then zip -r):"
paired "$rounds" repack-tgz tar-zip -- repack-tgz/tar-zip
echo
echo "ARJ (arj x, then zip -r; UNPACK.EXE hands ARJ to arj x itself):"
paired "$rounds" repack-arj arj-zip -- repack-arj/arj-zip
}

if [ "$result" = - ]; then
  main
else
  main | tee "$result"
fi
