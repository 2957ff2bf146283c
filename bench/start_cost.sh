#!/usr/bin/env bash
# What one start of PKUNZIP.EXE and PKZIP.EXE costs and where: each program's cheapest real
# call beside no-ops built with the same flags and linking (the floor's, which needs libc alone;
# one that needs the C++ library as the programs do; and for each program one that loads the
# very libraries the program loads and runs nothing), and beside the same calls of an earlier
# build when one is given, under hyperfine -N in two passes (A B C ... A B C ...) so that a
# machine that slows down weighs on all alike. Then per start: the dynamic loader's own count
# (LD_DEBUG=statistics), the page faults, the system calls (strace -f -c) and how many of them
# come before main (every program's first own call is getcwd), the libraries loaded; and where
# the processor's time goes (perf record of the software clock over RUNS starts, by shared
# object: the kernel's exec, mapping, page faults and exit; the dynamic loader; libc; libgcc_s,
# whose start probes the processor; the C++ library; the program's other libraries; the program).
# Usage: bench/start_cost.sh [BUILD_DIR [BEFORE_BUILD_DIR]]   (default: build; RUNS, default
# 300, starts per command). The output goes to bench/start_cost_result.txt (RESULT=FILE
# elsewhere, RESULT=- nowhere).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/paired.sh"
. "$top/bench/uploads.sh"
build=$(cd "${1:-$top/build}" && pwd)
before=${2:+$(cd "$2" && pwd)}
runs=${RUNS:-300}
result=${RESULT:-$top/bench/start_cost_result.txt}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The libraries a program names itself (DT_NEEDED), as linker options.
needed_options() {
  readelf -dW "$1" | sed -n 's/.*(NEEDED).*\[lib\(.*\)\.so.*\]/-l:lib\1.so/p' | sort -u |
    while read -r opt; do
      local name=${opt#-l:}
      name=$(readelf -dW "$1" | sed -n "s/.*(NEEDED).*\[\(${name%.so}\.so[^]]*\)\]/\1/p")
      echo "-l:$name"
    done | tr '\n' ' '
}

# The processor's time of RUNS starts of a command, per start, by shared object (ms).
cpu_split() {  # cpu_split NAME COMMAND...
  local name=$1 comm
  shift
  comm=$(basename "$1" | cut -c1-15)
  perf record --no-buildid-cache -e cpu-clock -c 25000 -o "$work/split.data" -- \
    bash -c 'for ((i = 0; i < '"$runs"'; i++)); do "$@"; done < /dev/null > /dev/null 2>&1' \
    split "$@" > /dev/null 2>&1
  perf report -i "$work/split.data" --sort comm,dso --stdio -F sample,comm,dso 2> /dev/null |
    awk -v comm="$comm" -v name="$name" -v runs="$runs" '
      $2 != comm { next }
      { n = $1; dso = $3 }
      dso ~ /kernel/ { k += n; next }
      dso ~ /^ld-linux/ { ld += n; next }
      dso ~ /^libc\.so/ { c += n; next }
      dso ~ /^libgcc_s/ { g += n; next }
      dso ~ /^lib(stdc\+\+|m)\.so/ { cxx += n; next }
      dso ~ /^lib/ { libs += n; next }
      { own += n }
      END {
        ms = 0.025 / runs
        printf "%-30s %7.3f %7.3f %7.3f %7.3f %7.3f %7.3f %7.3f %7.3f\n", name, k * ms, ld * ms,
          c * ms, g * ms, cxx * ms, libs * ms, own * ms, (k + ld + c + g + cxx + libs + own) * ms
      }'
}

main() {
bench_facts "$work"
echo "build:       $build"
[ -z "$before" ] || echo "before:      $before"
cd "$work"
make_three_zip "$work"
cp "$build/bench/floor_noop" noop_c
# The C++ library's start alone: a no-op that needs it, with the programs' flags; and the same
# no-op loading each program's libraries (linked without --as-needed, so that each is loaded).
printf '#include <string>\nint main(int argc, char**) { return std::string(argc, 0x20).size() > 9; }\n' > cxx.cc
flags=$(sed -n 's/^CXX_FLAGS = //p' "$build/programs/pkzip/CMakeFiles/pkzip.dir/flags.make" 2>/dev/null || true)
link="-fPIE -pie -Wl,-z,relro -Wl,-z,now"
c++ $flags $link -Wl,--as-needed cxx.cc -o noop_cxx
c++ $flags $link cxx.cc -o noop_unzip_libs -Wl,--no-as-needed $(needed_options "$build/bin/PKUNZIP.EXE")
c++ $flags $link cxx.cc -o noop_zip_libs -Wl,--no-as-needed $(needed_options "$build/bin/PKZIP.EXE")
declare -a names=("no-op, libc" "no-op, C++ library" "no-op, PKUNZIP.EXE's libraries"
  "no-op, PKZIP.EXE's libraries" PKUNZIP.EXE PKZIP.EXE)
declare -a cmds=(./noop_c ./noop_cxx ./noop_unzip_libs ./noop_zip_libs
  "$build/bin/PKUNZIP.EXE -#E THREE.ZIP FILE_ID.DIZ" "$build/bin/PKZIP.EXE -# THREE.ZIP -z")
if [ -n "$before" ]; then
  names+=("PKUNZIP.EXE before" "PKZIP.EXE before")
  cmds+=("$before/bin/PKUNZIP.EXE -#E THREE.ZIP FILE_ID.DIZ" "$before/bin/PKZIP.EXE -# THREE.ZIP -z")
fi
declare -a args=()
for pass in 1 2; do
  for i in "${!names[@]}"; do args+=(-n "${names[$i]} $pass" "${cmds[$i]}"); done
done
hyperfine -N --warmup 50 --runs "$runs" --export-markdown times.md --export-json times.json \
  "${args[@]}" < /dev/null > /dev/null 2>&1
cat times.md
echo
# Medians over both passes, and each start against the C++ no-op's.
python3 - times.json << 'PY'
import json, statistics, sys
runs = {}
for r in json.load(open(sys.argv[1]))["results"]:
    runs.setdefault(r["command"].rsplit(" ", 1)[0], []).extend(r["times"])
base = statistics.median(runs["no-op, C++ library"])
print(f"{'start (both passes)':34} {'median ms':>10} {'min ms':>8} {'- C++ no-op':>12}")
for name, times in runs.items():
    m = statistics.median(times)
    print(f"{name:34} {m * 1e3:10.3f} {min(times) * 1e3:8.3f} {(m - base) * 1e3:12.3f}")
PY
echo
printf '%-30s %12s %11s %7s %8s %7s  %s\n' start "ld.so cycles" relocations faults syscalls "< main" libraries
for i in "${!names[@]}"; do
  cmd=${cmds[$i]}
  stats=$(LD_DEBUG=statistics $cmd 2>&1 < /dev/null > /dev/null || true)
  cycles=$(sed -n 's/.*total startup time in dynamic loader: \([0-9]*\) cycles.*/\1/p' <<< "$stats" | head -1)
  relocs=$(sed -n 's/.*final number of relocations: \([0-9]*\).*/\1/p' <<< "$stats" | head -1)
  faults=$(/usr/bin/time -f %R $cmd 2>&1 < /dev/null > /dev/null | tail -1)
  calls=$(strace -f -c $cmd 2>&1 < /dev/null > /dev/null | awk '$NF == "total" { print $4 }')
  early=$(strace $cmd 2>&1 < /dev/null > /dev/null | awk '/^getcwd\(/ { seen = 1 } !seen { n++ } END { print n }')
  [[ $cmd == ./noop* ]] && early=-
  libs=$(ldd "${cmd%% *}" | awk '$2 == "=>" { printf "%s ", $1 }')
  printf '%-30s %12s %11s %7s %8s %7s  %s\n' "${names[$i]}" "$cycles" "$relocs" "$faults" "$calls" "$early" "$libs"
done
echo
echo "processor time per start by shared object, ms (perf record -e cpu-clock -c 25000, $runs starts;"
echo "the kernel's share of the exec before the new program's name is counted to the shell):"
printf '%-30s %7s %7s %7s %7s %7s %7s %7s %7s\n' start kernel ld.so libc libgcc "C++" "libs" own total
for i in "${!names[@]}"; do
  # shellcheck disable=SC2086
  cpu_split "${names[$i]}" ${cmds[$i]}
done
echo "load after:  $(bench_load)"
}

main "$@" 2>&1 | tee "$work/out.txt"
[ "$result" = - ] || cp "$work/out.txt" "$result"
