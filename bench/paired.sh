# Sourced by the benchmarks: paired comparisons and the facts a figure needs beside it.
#
# paired ROUNDS SIDE... -- RATIO...
#   Runs the sides in turn, SIDE1 SIDE2 ... SIDE1 SIDE2 ..., once as a warm-up and then ROUNDS
#   times, so that each round's sides meet the same load. Before each run it calls
#   `bench_prepare SIDE` (a fresh copy of the side's input, say) and then `sync`; the time taken
#   is that of `bench_run SIDE PHASE` and a closing `sync`, so data a side leaves unwritten is
#   charged to it. After each run it calls `bench_check SIDE PHASE` (PHASE is "warm-up" or the
#   round's number), which stops the benchmark when the side did not do its work. Each RATIO is
#   NUM/DEN (two sides' names): its value in every round, then the median, minimum and maximum
#   over the rounds. The median of the i-th RATIO is left in PAIRED_MEDIAN[i-1]. With ROUNDS 0
#   only the warm-up runs and is checked. The times are kept in the benchmark's temporary
#   directory, $work.
#
# bench_facts DIR   prints the commit, the date, the machine (CPU, cores, kernel), the file
#   system that DIR lies on and the load average; bench_load prints the load alone.

bench_load() { cut -d' ' -f1-3 /proc/loadavg; }

bench_facts() {
  local top commit
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  commit=$(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo unknown)
  # The figures themselves (bench/*_result.*) do not make the measured tree another one.
  if [ -n "$(git -C "$top" status --porcelain --untracked-files=no -- . ':!bench/*_result.*' \
      2>/dev/null)" ]; then
    commit="$commit (with uncommitted changes)"
  fi
  echo "commit:      $commit"
  echo "date:        $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "machine:     $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores, $(free -g | awk '/^Mem:/ {print $2}') GiB, kernel $(uname -r)"
  echo "file system: $(findmnt -n -o FSTYPE,SOURCE,OPTIONS -T "$1" | awk '{print $1, "on", $2, "(" $3 ")"}') holds $1"
  echo "load:        $(bench_load) (1, 5, 15 minutes)"
}

paired() {
  local rounds=$1 side start end phase round i
  shift
  local -a sides=() ratios=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do sides+=("$1"); shift; done
  [ "${1:-}" = -- ] && shift
  ratios=("$@")
  local times
  times=$(mktemp "${work:?}/paired-XXXXXX")
  for ((round = 0; round <= rounds; round++)); do
    phase=$round
    [ "$round" = 0 ] && phase=warm-up
    for side in "${sides[@]}"; do
      bench_prepare "$side"
      sync
      start=$EPOCHREALTIME
      bench_run "$side" "$phase"
      sync
      end=$EPOCHREALTIME
      bench_check "$side" "$phase" || { echo "paired: $side did not do its work ($phase)" >&2; rm -f "$times"; return 1; }
      [ "$round" = 0 ] || echo "$round $side $start $end" >> "$times"
    done
  done
  [ "$rounds" -gt 0 ] || { rm -f "$times"; return 0; }
  local report
  report=$(python3 - "$times" "${#sides[@]}" "${sides[@]}" "${ratios[@]}" <<'PY'
import statistics, sys
path, n = sys.argv[1], int(sys.argv[2])
sides, ratios = sys.argv[3:3 + n], sys.argv[3 + n:]
secs = {}
for line in open(path):
    r, side, start, end = line.split()
    secs.setdefault(int(r), {})[side] = float(end) - float(start)
rows = sorted(secs)
ws = [max(18, len(s) + 2) for s in sides]
wq = [max(24, len(q) + 2) for q in ratios]
print("round" + "".join(f"{s:>{w}}" for s, w in zip(sides, ws)) +
      "".join(f"{q:>{w}}" for q, w in zip(ratios, wq)))
for r in rows:
    cells = "".join(f"{secs[r][s]:>{w - 2}.3f} s" for s, w in zip(sides, ws))
    print(f"{r:>5}" + cells + "".join(
        f"{secs[r][q.split('/')[0]] / secs[r][q.split('/')[1]]:>{w - 1}.2f}x"
        for q, w in zip(ratios, wq)))
for s in sides:
    t = [secs[r][s] for r in rows]
    print(f"{s}: median {statistics.median(t):.3f} s, min {min(t):.3f} s, max {max(t):.3f} s")
for q in ratios:
    num, den = q.split("/")
    v = [secs[r][num] / secs[r][den] for r in rows]
    print(f"MEDIAN {statistics.median(v):.2f} {q}: median {statistics.median(v):.2f}x,"
          f" min {min(v):.2f}x, max {max(v):.2f}x over {len(v)} rounds")
PY
)
  rm -f "$times"
  paired_report "$report" ""
}

# paired_report REPORT SUFFIX   prints the report of a pairing, the lines starting with MEDIAN
#   without that word and their value, with SUFFIX after them, and leaves the values in order in
#   PAIRED_MEDIAN.
paired_report() {
  local line value rest
  PAIRED_MEDIAN=()
  while IFS= read -r line; do
    if [[ $line == MEDIAN* ]]; then
      read -r _ value rest <<<"$line"
      PAIRED_MEDIAN+=("$value")
      echo "$rest$2"
    else
      echo "$line"
    fi
  done <<<"$1"
}

# counted_tools DIR TOOL...   makes DIR/bin/TOOL for each TOOL: a wrapper that appends its
#   arguments as one line to DIR/calls/TOOL and then runs the real TOOL. A reference run with
#   DIR/bin first on its PATH leaves a record of every archiver and scanner call it made.
# expect_calls DIR TOOL PATTERN WANTED WHAT   fails, saying so, unless exactly WANTED of TOOL's
#   recorded calls match the extended regular expression PATTERN; then empties the record.
counted_tools() {
  local dir=$1 tool real
  shift
  mkdir -p "$dir/bin" "$dir/calls"
  for tool in "$@"; do
    real=$(command -v "$tool") || { echo "counted_tools: no $tool on PATH" >&2; return 1; }
    printf '#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s"\nexec "%s" "$@"\n' \
      "$dir/calls/$tool" "$real" > "$dir/bin/$tool"
    chmod +x "$dir/bin/$tool"
    : > "$dir/calls/$tool"
  done
}

expect_calls() {
  local dir=$1 tool=$2 pattern=$3 wanted=$4 what=$5 got
  got=$(grep -cE -- "$pattern" "$dir/calls/$tool" || true)
  if [ "$got" != "$wanted" ]; then
    echo "reference check: $got $tool calls that $what, for $wanted uploads (one each wanted)" >&2
    return 1
  fi
  echo "reference check: $got $tool calls that $what, one per upload"
}

forget_calls() { local f; for f in "$1"/calls/*; do : > "$f"; done; }

# paired_hyperfine ROUNDS RUNS NAME_A CMD_A NAME_B CMD_B [HYPERFINE OPTIONS...]
#   For commands of milliseconds, where a sync and a shell around each run would outweigh them:
#   ROUNDS rounds of one hyperfine each (after one warm-up round), RUNS runs of A and then of B
#   in each, no shell (-N), after --warmup 3; the options (--prepare, say) go to hyperfine as
#   they are. Prints each round's medians and their ratio B/A, then the median, minimum and maximum
#   of the ratios, and leaves the median in PAIRED_MEDIAN[0]. The JSON of each round is kept in
#   the benchmark's temporary directory, $work.
paired_hyperfine() {
  local rounds=$1 runs=$2 name_a=$3 cmd_a=$4 name_b=$5 cmd_b=$6 round
  shift 6
  for ((round = 0; round <= rounds; round++)); do
    hyperfine -N --style none --warmup 3 --runs "$runs" "$@" --export-json "${work:?}/hf-$round.json" \
      -n "$name_a" "$cmd_a" -n "$name_b" "$cmd_b" > /dev/null 2> "$work/hf.err" ||
      { cat "$work/hf.err" >&2; return 1; }
  done
  local report
  report=$(python3 - "$work" "$rounds" "$name_a" "$name_b" <<'PY'
import json, statistics, sys
work, rounds, a, b = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
print(f"round {a:>22} {b:>22} {b + '/' + a:>24}")
ratios = []
for r in range(1, rounds + 1):
    m = {x["command"]: x["median"] for x in json.load(open(f"{work}/hf-{r}.json"))["results"]}
    ratios.append(m[b] / m[a])
    print(f"{r:>5} {m[a] * 1e3:>19.2f} ms {m[b] * 1e3:>19.2f} ms {ratios[-1]:>23.2f}x")
med = statistics.median(ratios)
print(f"MEDIAN {med:.2f} {b}/{a}: median {med:.2f}x, min {min(ratios):.2f}x,"
      f" max {max(ratios):.2f}x over {rounds} rounds of")
PY
)
  paired_report "$report" " $runs runs each"
}
