#!/usr/bin/env bash
# The demo inside tmux (80x25, UTF-8): when the run ends, the pane shows the window with the
# last archive's name, the moved and processed counters and the meter at 100.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
socket=brimet-demo-$$
work=$(mktemp -d /tmp/brimet-demo-test-XXXXXX)
cleanup() { tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 -e LANG=C.UTF-8 \
  -e BRIMET_DEMO_DIR="$work/demo" -e BRIMET_BIN_DIR="${BRIMET_BIN_DIR:-$top/build/bin}" \
  "bash '$top/tests/demo.sh'; sleep 120"
pane=""
for _ in $(seq 1 240); do
  pane=$(tmux -L "$socket" capture-pane -p)
  grep -q "Press Enter" <<<"$pane" && break
  sleep 0.5
done

# shellcheck source=tests/pane_expect.sh
source "$top/tests/pane_expect.sh"
expect 1 "BRIMET v 1.41"
expect 4 "Processing Archive File : ZAPPER.ZIP"
expect 6 "■ │  Reading Files in ARC"
expect 12 "│   9 │  Files moved"
expect 13 "│  12 │  Files processed"
expect 16 "Percentage Read : 100"
expect 20 "$(printf '█%.0s' $(seq 1 70))"
expect 21 "brimet exited with status 0."
# Every archive reached the move: all six markers of the last one are light green.
colours=$(tmux -L "$socket" capture-pane -p -e | sed -n '6,11p')
if [ "$(grep -c $'\e\\[92m■' <<<"$colours" || true)" != 6 ]; then
  echo "markers of rows 6-11 are not all light green:"; echo "$colours" | cat -v
  fail=1
fi
tmux -L "$socket" send-keys Enter
went=no
for _ in $(seq 1 60); do
  if tmux -L "$socket" capture-pane -p -S -60 | grep -q "failed: *BROKEN.ZIP NODESC.ZIP VIRUS.ZIP"; then
    went=yes
    break
  fi
  sleep 0.5
done
[ $went = yes ] || { echo "the demo did not say where the archives went"; fail=1; }
if [ $fail = 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
exit $fail
