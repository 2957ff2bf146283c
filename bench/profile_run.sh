#!/usr/bin/env bash
# Where a run's time goes: perf record -g over one run of brimet on COUNT small uploads (scanning
# off, comment and log on, as in run_bench.sh), then the share of the samples taken in the run's
# own process, in each program it starts, and in starting and ending programs (fork and exec in
# the kernel, the C runtime's start before main, exit and the freeing of the address space),
# with perf report's table by program and shared object beneath.
# Usage: bench/profile_run.sh [COUNT] (default 1000). Needs perf (linux-perf: make deps); run as
# root or with kernel.perf_event_paranoid at most 1. Where the machine has no hardware counters
# (a virtual machine, often), or perf may not use them, it samples the software clock
# (cpu-clock) instead, and says so. Everything is written under one temporary directory that is
# removed at the end; the output goes to bench/profile_run_result.txt (RESULT=FILE elsewhere,
# RESULT=- nowhere); perf keeps no build-ids in ~/.debug for it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/uploads.sh"
. "$top/bench/paired.sh"
bin=${BRIMET_BIN_DIR:-$top/build/bin}
result=${RESULT:-$top/bench/profile_run_result.txt}
count=${1:-1000}
command -v perf > /dev/null || { echo "profile_run: no perf (make deps installs linux-perf)" >&2; exit 2; }
work=$(mktemp -d /tmp/brimet-profile-XXXXXX)
trap 'rm -rf "$work"' EXIT

main() {
mkdir -p "$work"/{master,src,pk,up,bad}
cp "$bin/PKUNZIP.EXE" "$bin/PKZIP.EXE" "$work/pk/"
printf 'Checked by the board\r\n' > "$work/comment.txt"
bench_facts "$work"
make_uploads "$work/src" "$work/master" "$count" > /dev/null
cp -r "$work/master" "$work/inbox"
printf '%s\n' "$work/files.bbs" "$work/up" "$work/bad" "$work/pk" 2 "$work" 0 0 0 0 O N \
  "$work/scan" "/DB=$bin/signatures" Y "$work/comment.txt" Y "$work/brimet.log" > "$work/run.cfg"
sync

# The default event is the hardware cycle counter; perf itself falls back to the software clock
# where there is none, and where it may not sample at all the software clock is asked for.
record() {
  (cd "$work/inbox" && TERM=dumb perf record --no-buildid-cache -g -F 2000 "$@" -o "$work/perf.data" -- \
    "$bin/brimet" "$work/run.cfg") > /dev/null 2> "$work/record.err"
}
if ! record; then
  echo "perf could not sample the cycle counter ($(grep -m1 -i 'error\|permission' "$work/record.err" || true))"
  find "$work/up" "$work/bad" -type f -delete
  rm -rf "$work/inbox" "$work/files.bbs" "$work/brimet.log" && cp -r "$work/master" "$work/inbox"
  record -e cpu-clock || { cat "$work/record.err" >&2; exit 1; }
fi
event=$(perf evlist -i "$work/perf.data" 2>/dev/null | head -1)
case $event in
  cpu-clock* | task-clock*) echo "event:       $event (the software clock: this machine gives perf no hardware counters)" ;;
  *) echo "event:       $event" ;;
esac
published=$(find "$work/up" -type f | wc -l)
echo "run:         $count uploads, $published published"
[ "$published" = "$count" ] || { echo "profile_run: the run published $published of $count" >&2; exit 1; }

perf script -i "$work/perf.data" -F comm,pid,period,ip,sym,dso > "$work/script.txt" 2> /dev/null
python3 - "$work/script.txt" <<'PY'
import collections, re, sys
# Kernel and C runtime functions that belong to starting or ending a program, not to its work.
START_KERNEL = {"__x64_sys_execve", "__x64_sys_execveat", "do_execveat_common", "bprm_execve",
                "load_elf_binary", "begin_new_exec", "kernel_clone", "copy_process",
                "__x64_sys_clone3", "__do_sys_clone3", "__x64_sys_vfork", "ret_from_fork",
                "schedule_tail", "do_exit", "do_group_exit", "__x64_sys_exit_group", "exit_mmap",
                "__mmput", "mmput"}
# The C runtime's start: the loader, and in a static program the CPU and cache probing (cpuid,
# slow in a virtual machine) and the set-up before main.
START_USER = re.compile(r"^(_dl_|__libc_start|__libc_setup_tls|__libc_init|__libc_early_init|"
                        r"_IO_init|__init_misc|__tunables_init|init_cacheinfo|init_cpu_features|"
                        r"handle_amd|handle_intel|intel_check_word|get_common_indices|"
                        r"get_extended_indices|update_active|_start$|_init$)")
total = 0
by_comm, start_by_comm = collections.Counter(), collections.Counter()
def flush(comm, period, frames):
    global total
    if comm is None:
        return
    total += period
    by_comm[comm] += period
    if any(s in START_KERNEL or START_USER.match(s) for s in frames):
        start_by_comm[comm] += period
comm, period, frames = None, 0, []
for line in open(sys.argv[1], errors="replace"):
    if not line.strip():
        flush(comm, period, frames); comm = None; continue
    if not line[0].isspace():
        flush(comm, period, frames)
        parts = line.split()
        comm, period, frames = " ".join(parts[:-2]), int(parts[-1]), []
    else:
        f = line.split(None, 1)
        if len(f) > 1:
            frames.append(f[1].rsplit(" (", 1)[0].split("+")[0])
flush(comm, period, frames)
if total == 0:
    sys.exit("profile_run: no samples")
print()
print("share of the run's samples, by process (comm; a child is \"brimet\" until its exec):")
for c, p in by_comm.most_common():
    own = " (the run itself, and its children before exec)" if c == "brimet" else ""
    print(f"  {c:<16} {100 * p / total:6.1f} %{own}")
start = sum(start_by_comm.values())
print(f"starting and ending programs (fork, exec, C runtime start, exit): {100 * start / total:.1f} %")
for c, p in start_by_comm.most_common():
    print(f"  in {c:<13} {100 * p / total:6.1f} %")
PY
echo
echo "perf report --sort comm,dso (self time):"
perf report -i "$work/perf.data" --stdio --no-children --sort comm,dso -g none 2> /dev/null \
  | grep -v '^#' | awk 'NF && n++ < 20'
for comm in brimet PKUNZIP.EXE PKZIP.EXE; do
  echo
  echo "$comm, its ten heaviest functions (self time, share of the whole run):"
  perf report -i "$work/perf.data" --stdio --no-children --percentage absolute --comms "$comm" --sort dso,sym -g none \
    2> /dev/null | grep -v '^#' | awk 'NF && n++ < 10'
done
echo
echo "load after:  $(bench_load)"
}

main "$@" 2>&1 | tee "$work/out.txt"
[ "$result" = - ] || cp "$work/out.txt" "$result"
