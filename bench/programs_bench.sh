#!/usr/bin/env bash
# Start-up and work of PKUNZIP.EXE, PKZIP.EXE and SCAN.EXE against Info-ZIP and clamscan, in
# paired rounds of hyperfine -N runs (no shell in the measured commands; bench/paired.sh).
# Usage: bench/programs_bench.sh [BIN_DIR]   (default: build/bin); the output goes to
# bench/programs_bench_result.txt (RESULT=FILE elsewhere, RESULT=- nowhere), with the commit, the
# machine, the file system and the load. ROUNDS (default 5), RUNS (per round, default 20).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
. "$src/bench/paired.sh"
result=${RESULT:-$src/bench/programs_bench_result.txt}
rounds=${ROUNDS:-5}
runs=${RUNS:-20}
bin=$(cd "${1:-$src/build/bin}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

main() {
bench_facts "$work"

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

pair() {  # pair TITLE NAME_A CMD_A NAME_B CMD_B [OPTIONS...]
  echo
  echo "$1:"
  shift
  paired_hyperfine "$rounds" "$runs" "$@"
}
pair "PKUNZIP.EXE and unzip, FILE_ID.DIZ out of three entries" \
  PKUNZIP.EXE "$bin/PKUNZIP.EXE -#E THREE.ZIP FILE_ID.DIZ" unzip "unzip -o -qq THREE.ZIP FILE_ID.DIZ"
pair "PKUNZIP.EXE and unzip, FILE_ID.DIZ out of 1,000 entries" \
  PKUNZIP.EXE "$bin/PKUNZIP.EXE -#E MANY.ZIP FILE_ID.DIZ" unzip "unzip -o -qq MANY.ZIP FILE_ID.DIZ"
# Each run sets an empty comment after the preparation set another one, so every run is a
# real update of the end record.
pair "PKZIP.EXE and unzip -z, a comment on a small archive" \
  PKZIP.EXE "$bin/PKZIP.EXE -# THREE.ZIP -z" "unzip -z" "unzip -z THREE.ZIP" \
  --prepare "sh -c 'echo old | $bin/PKZIP.EXE -# THREE.ZIP -z'"
runs=3 pair "PKZIP.EXE and zip -z, a comment on an archive of 1 GiB" \
  PKZIP.EXE "$bin/PKZIP.EXE -# BIG.ZIP -z" "zip -z" "zip -q -z BIG.ZIP" \
  --prepare "sh -c 'echo old | $bin/PKZIP.EXE -# BIG.ZIP -z'"
pair "SCAN.EXE and clamscan, a tree of three files" \
  SCAN.EXE "$bin/SCAN.EXE tree /DB=$bin/signatures" \
  clamscan "clamscan --no-summary -d $src/programs/scan/signatures -r tree"
echo
echo "load after:  $(bench_load)"
}

main "$@" 2>&1 | tee "$work/out.txt"
[ "$result" = - ] || cp "$work/out.txt" "$result"
