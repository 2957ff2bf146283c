#!/usr/bin/env bash
# A run on a real terminal (tmux, 80x25) whose standard error is that terminal too: ten uploads
# are rejected, and what the run says of them keeps to the rows below the window, so the title,
# the panel and the meter's frame are still whole when it ends and nothing has scrolled.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${BRIMET_BIN_DIR:-$top/build/bin}
socket=brimet-window-$$
work=$(mktemp -d /tmp/brimet-window-test-XXXXXX)
cleanup() { tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

mkdir -p "$work"/{inbox,up,bad,pk,src}
cp "$bin/PKUNZIP.EXE" "$bin/PKZIP.EXE" "$work/pk/"
printf 'A good upload\r\n' >"$work/src/FILE_ID.DIZ"
printf 'no description here\r\n' >"$work/src/README.TXT"
(cd "$work/src" && zip -q -X "$work/inbox/GOOD.ZIP" FILE_ID.DIZ)
for i in 0 1 2 3 4 5 6 7 8 9; do
  (cd "$work/src" && zip -q -X "$work/inbox/NODESC$i.ZIP" README.TXT)
done
printf '%s\r\n' "$work/files.bbs" "$work/up" "$work/bad" "$work/pk" 2 NONE 0 0 0 0 O N "" "" \
  N "" Y "$work/brimet.log" >"$work/board.cfg"

# The pane's shell writes nothing on the screen after the run: its status goes to a file.
tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 -e LANG=C.UTF-8 \
  "cd '$work/inbox' && '$bin/brimet' '$work/board.cfg'; echo \$? >'$work/status'; sleep 120"
for _ in $(seq 1 120); do
  [ -s "$work/status" ] && break
  sleep 0.5
done
sleep 0.5
pane=$(tmux -L "$socket" capture-pane -p)

# shellcheck source=tests/pane_expect.sh
source "$top/tests/pane_expect.sh"
[ "$(cat "$work/status" 2>/dev/null)" = 0 ] || { echo "brimet did not end with status 0"; fail=1; }
expect 1 "BRIMET v 1.41"
expect 4 "Processing Archive File : NODESC9.ZIP"
expect 12 "│   1 │  Files moved"
expect 13 "│  11 │  Files processed"
expect 15 "┌──"
expect 16 "Percentage Read : 100"
expect 21 "└──"
expect 21 "──┘"
expect 22 "brimet: NODESC0.ZIP: to the failed directory: no FILE_ID.DIZ at its root"
expect 23 "brimet: 11 processed, 1 moved, 10 failed, 0 left"
expect 24 "brimet: 9 more lines"
row25=$(sed -n 25p <<<"$pane")
[ -z "${row25// /}" ] || { echo "row 25: expected nothing, got '$row25'"; fail=1; }
# Nothing went off the top of the screen.
history=$(tmux -L "$socket" display-message -p '#{history_size}')
[ "$history" = 0 ] || { echo "$history rows scrolled off the screen"; fail=1; }
[ $fail = 0 ] || echo "$pane"
if [ $fail = 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
exit $fail
