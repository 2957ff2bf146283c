#!/usr/bin/env bash
# What one start of PKUNZIP.EXE and PKZIP.EXE costs and where: each program's cheapest real
# call beside two no-ops built with the same flags and linking (the floor's, which needs libc
# alone, and one that needs the C++ library as the programs do), under hyperfine -N in two
# passes (A B C D A B C D) so that a machine that slows down weighs on all alike; then per
# start the dynamic loader's own count (LD_DEBUG=statistics), the page faults, the system
# calls (strace -c) and the libraries loaded.
# Usage: bench/start_cost.sh [BUILD_DIR]   (default: build). The output goes to
# bench/start_cost_result.txt (RESULT=FILE elsewhere, RESULT=- nowhere).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/paired.sh"
build=$(cd "${1:-$top/build}" && pwd)
result=${RESULT:-$top/bench/start_cost_result.txt}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

main() {
bench_facts "$work"
cd "$work"
mkdir three
printf 'A small game.\r\n' > three/FILE_ID.DIZ
head -c 20000 /dev/urandom > three/GAME.EXE
printf 'read me\r\n' > three/README.TXT
(cd three && zip -q -X ../THREE.ZIP FILE_ID.DIZ GAME.EXE README.TXT)
cp "$build/bench/floor_noop" noop_c
# The C++ library's start alone: a no-op that needs it, with the programs' flags.
printf '#include <string>\nint main(int argc, char**) { return std::string(argc, 0x20).size() > 9; }\n' > cxx.cc
flags=$(sed -n 's/^CXX_FLAGS = //p' "$top/build/programs/pkzip/CMakeFiles/pkzip.dir/flags.make" 2>/dev/null || true)
c++ $flags -fPIE -pie -Wl,-z,relro -Wl,-z,now -Wl,--as-needed cxx.cc -o noop_cxx
unzip="$build/bin/PKUNZIP.EXE -#E THREE.ZIP FILE_ID.DIZ"
zip="$build/bin/PKZIP.EXE -# THREE.ZIP -z"
hyperfine -N --warmup 50 --runs 300 --export-markdown times.md \
  -n "no-op, libc" ./noop_c -n "no-op, C++ library" ./noop_cxx -n PKUNZIP.EXE "$unzip" \
  -n PKZIP.EXE "$zip" -n "no-op, libc 2" ./noop_c -n "no-op, C++ library 2" ./noop_cxx \
  -n "PKUNZIP.EXE 2" "$unzip" -n "PKZIP.EXE 2" "$zip" < /dev/null > /dev/null
cat times.md
echo
printf '%-20s %12s %12s %8s %8s  %s\n' start "ld.so cycles" relocations faults syscalls libraries
for what in noop_c noop_cxx unzip zip; do
  case $what in
    unzip) cmd=$unzip ;;
    zip) cmd=$zip ;;
    *) cmd=./$what ;;
  esac
  stats=$(LD_DEBUG=statistics $cmd 2>&1 < /dev/null > /dev/null || true)
  cycles=$(sed -n 's/.*total startup time in dynamic loader: \([0-9]*\) cycles.*/\1/p' <<< "$stats" | head -1)
  relocs=$(sed -n 's/.*final number of relocations: \([0-9]*\).*/\1/p' <<< "$stats" | head -1)
  faults=$(/usr/bin/time -f %R $cmd 2>&1 < /dev/null > /dev/null | tail -1)
  calls=$(strace -c $cmd 2>&1 < /dev/null > /dev/null | awk '$NF == "total" { print $4 }')
  libs=$(ldd "${cmd%% *}" | awk '$2 == "=>" { printf "%s ", $1 }')
  printf '%-20s %12s %12s %8s %8s  %s\n' "${cmd%% *}" "$cycles" "$relocs" "$faults" "$calls" "$libs"
done
echo "load after:  $(bench_load)"
}

main "$@" 2>&1 | tee "$work/out.txt"
[ "$result" = - ] || cp "$work/out.txt" "$result"
