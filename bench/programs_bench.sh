#!/usr/bin/env bash
# Start-up and work of PKUNZIP.EXE, PKZIP.EXE and SCAN.EXE side by side with Info-ZIP and
# clamscan, with hyperfine -N (no shell in the measured commands).
# Usage: bench/programs_bench.sh [BIN_DIR]   (default: build/bin); results in bench/programs_*.md
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$src/build/bin}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Fixtures: a three-entry upload, a 1,000-entry one, a 1 GiB one, a three-file tree.
mkdir three many tree
printf 'A small game.\r\n' > three/FILE_ID.DIZ
head -c 20000 /dev/urandom > three/GAME.EXE
printf 'read me\r\n' > three/README.TXT
(cd three && zip -q -X ../THREE.ZIP FILE_ID.DIZ GAME.EXE README.TXT)
for i in $(seq 1 999); do printf 'file %d\n' "$i" > many/F$i.TXT; done
cp three/FILE_ID.DIZ many/
(cd many && zip -q -X ../MANY.ZIP F*.TXT FILE_ID.DIZ)
head -c 1G /dev/zero > big.bin
zip -q -X -0 BIG.ZIP big.bin
rm big.bin
cp three/* tree/
echo 'Uploaded to the board' > comment.txt

hf() { hyperfine -N --warmup 20 "$@"; }
hf --export-markdown "$src/bench/programs_unzip_three.md" \
  -n 'PKUNZIP.EXE three' "$bin/PKUNZIP.EXE -#E THREE.ZIP FILE_ID.DIZ" \
  -n 'unzip three' "unzip -o -qq THREE.ZIP FILE_ID.DIZ"
hf --export-markdown "$src/bench/programs_unzip_many.md" \
  -n 'PKUNZIP.EXE 1000' "$bin/PKUNZIP.EXE -#E MANY.ZIP FILE_ID.DIZ" \
  -n 'unzip 1000' "unzip -o -qq MANY.ZIP FILE_ID.DIZ"
# Each run sets an empty comment after the preparation set another one, so every run is a
# real update of the end record.
hf --export-markdown "$src/bench/programs_zip_small.md" \
  --prepare "sh -c 'echo old | $bin/PKZIP.EXE -# THREE.ZIP -z'" \
  -n 'PKZIP.EXE small' "$bin/PKZIP.EXE -# THREE.ZIP -z" \
  -n 'unzip -z small' "unzip -z THREE.ZIP"
hyperfine -N --warmup 1 --runs 5 --export-markdown "$src/bench/programs_zip_big.md" \
  --prepare "sh -c 'echo old | $bin/PKZIP.EXE -# BIG.ZIP -z'" \
  -n 'PKZIP.EXE 1 GiB' "$bin/PKZIP.EXE -# BIG.ZIP -z" \
  -n 'zip -z 1 GiB' "zip -q -z BIG.ZIP"
hf --export-markdown "$src/bench/programs_scan.md" \
  -n 'SCAN.EXE tree' "$bin/SCAN.EXE tree /DB=$bin/signatures" \
  -n 'clamscan tree' "clamscan --no-summary -d $src/programs/scan/signatures -r tree"
