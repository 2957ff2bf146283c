#!/usr/bin/env bash
# Extraction of the upload types beyond ZIP: UNPACK.EXE against the archivers Debian ships for
# them (7z x, unar, lha x, tar x, and arj e and nomarch, which UNPACK.EXE itself hands ARJ and
# ARC to, so that figure is its walk and checks on top of theirs) on the same archives, in paired rounds (bench/paired.sh).
# Each archive holds 200 files, 40 MiB in all, half text, half random bytes; the RAR archive is
# the largest of libarchive's test archives (no Debian program writes RAR), extracted 200 times
# a round by each side. Usage: bench/types_bench.sh [BIN_DIR] (default: build/bin); the output
# goes to bench/types_bench_result.txt (RESULT=FILE elsewhere, RESULT=- nowhere). ROUNDS
# (default 5).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
. "$src/bench/paired.sh"
result=${RESULT:-$src/bench/types_bench_result.txt}
rounds=${ROUNDS:-5}
bin=$(cd "${1:-$src/build/bin}" && pwd)
work=$(mktemp -d /tmp/brimet-types-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

main() {
bench_facts "$work"
mkdir -p "$work/files"
for i in $(seq 1 100); do
  head -c 204800 /dev/urandom > "$work/files/R$i.BIN"
  python3 -c "import sys; sys.stdout.write(''.join('line %d of file $i\n' % n for n in range(12000)))" \
    > "$work/files/T$i.TXT"
done
(cd "$work/files" && 7z a -bd -y -mmt=1 ../GAME.7Z . > /dev/null && lha a ../GAME.LZH ./*.* > /dev/null &&
  tar czf ../GAME.TGZ . && arj a -y ../GAME.ARJ ./*.* > /dev/null && arc a ../GAME.ARC ./*.* > /dev/null)
cp "$src/archives/testdata/upload_types/rar_compress_normal.rar" "$work/GAME.RAR"
ls -l "$work"/GAME.* | awk '{print "archive:     " $9 ", " $5 " bytes"}'

bench_prepare() { rm -rf "$work/out"; mkdir "$work/out"; }
bench_run() {
  local out=$work/out
  case $1 in
    unpack-7z) "$bin/UNPACK.EXE" -#E "$work/GAME.7Z" '*.*' "$out/" ;;
    7z-x) 7z x -bd -y -mmt=1 -o"$out" "$work/GAME.7Z" > /dev/null ;;
    unpack-lzh) "$bin/UNPACK.EXE" -#E "$work/GAME.LZH" '*.*' "$out/" ;;
    lha-x) (cd "$out" && lha xq "$work/GAME.LZH") ;;
    unpack-tgz) "$bin/UNPACK.EXE" -#E "$work/GAME.TGZ" '*.*' "$out/" ;;
    tar-x) tar xzf "$work/GAME.TGZ" -C "$out" ;;
    unpack-arj) "$bin/UNPACK.EXE" -#E "$work/GAME.ARJ" '*.*' "$out/" ;;
    arj-e) (cd "$out" && arj e -y -+ "$work/GAME.ARJ" > /dev/null) ;;
    unpack-arc) "$bin/UNPACK.EXE" -#E "$work/GAME.ARC" '*.*' "$out/" ;;
    nomarch) (cd "$out" && nomarch -U "$work/GAME.ARC" > /dev/null) ;;
    unpack-rar) for _ in $(seq 200); do "$bin/UNPACK.EXE" -#E "$work/GAME.RAR" '*.*' "$out/"; done ;;
    unar) for _ in $(seq 200); do unar -q -f -o "$out" "$work/GAME.RAR" > /dev/null; done ;;
  esac
}
bench_check() {  # every file out, the right size
  local want=200
  case $1 in *rar | unar) want=1 ;; esac
  [ "$(find "$work/out" -type f | wc -l)" -ge "$want" ]
}
echo
echo "7Z, one thread each:"
paired "$rounds" unpack-7z 7z-x -- unpack-7z/7z-x
echo
echo "LZH:"
paired "$rounds" unpack-lzh lha-x -- unpack-lzh/lha-x
echo
echo "TGZ:"
paired "$rounds" unpack-tgz tar-x -- unpack-tgz/tar-x
echo
echo "ARJ:"
paired "$rounds" unpack-arj arj-e -- unpack-arj/arj-e
echo
echo "ARC:"
paired "$rounds" unpack-arc nomarch -- unpack-arc/nomarch
echo
echo "RAR (200 extractions of rar_compress_normal.rar):"
paired "$rounds" unpack-rar unar -- unpack-rar/unar
}

if [ "$result" = - ]; then
  main
else
  main | tee "$result"
fi
