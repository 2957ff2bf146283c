#!/usr/bin/env bash
# The board the README sets up, run over the demo's uploads:
#   board_setup_test.sh examples BIN_DIR              examples/board.cfg with the built programs
#   board_setup_test.sh package BUILD_DIR             the .deb of `make deb`, unpacked with dpkg -x
# Either way the example configuration is moved from /srv/bbs and /var/log/brimet to a scratch
# root, and the run must end as the README says: nine uploads in the upload directory and listed,
# NODESC.ZIP, BROKEN.ZIP and VIRUS.ZIP in the failed directory, a log line for each of the twelve.
# The package's run goes through what brimet@.service gives it, as far as this machine allows
# without systemd: the user of the package's sysusers entry, its groups, the unit's umask,
# ambient and bounding capabilities, no new privileges, and every mount read-only but the board
# and the state and log directories (as root: unshare and setpriv).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mode=$1 from=$2
# Short paths: the scanner's command line, which carries line 14, is a DOS one of 127 bytes. The
# package's board lies outside /tmp, which the unit's run gets empty and of its own.
scratch=$(mktemp -d "$([ "$mode" = package ] && echo /var/tmp || echo /tmp)/bbs-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

root=$scratch/r
case $mode in
  examples)
    bin=$from/brimet helpers=$from signatures=$top/programs/scan/signatures
    sed -e "s|/srv/bbs|$root/srv/bbs|g" -e "s|/var/log/brimet|$root/var/log/brimet|" \
      -e "s|/usr/local/lib/brimet|$helpers|g" "$top/examples/board.cfg" > "$scratch/board.cfg"
    mkdir -p "$root/var/log/brimet"
    ;;
  package)
    (cd "$from" && cpack -G DEB -B "$scratch/pkg" > "$scratch/cpack.log") ||
      { cat "$scratch/cpack.log"; fail "cpack"; }
    deb=$(ls "$scratch"/pkg/brimet_*.deb)
    depends=$(dpkg-deb -f "$deb" Depends)
    for lib in libclamav libtinfo libc6 libstdc++6; do
      [[ $depends == *"$lib"* ]] || fail "the package does not depend on $lib: $depends"
    done
    dpkg -x "$deb" "$root"
    for f in usr/bin/brimet usr/bin/brimet-list usr/lib/brimet/PKUNZIP.EXE usr/lib/brimet/PKZIP.EXE \
      usr/lib/brimet/SCAN.EXE usr/share/man/man1/brimet.1.gz usr/share/brimet/signatures/brimet.ndb \
      usr/lib/systemd/system/brimet@.service usr/lib/systemd/system/brimet@.timer \
      etc/logrotate.d/brimet; do
      [ -e "$root/$f" ] || fail "the package lacks /$f"
    done
    # Every library the programs need is on this Debian system, as the dependencies promise.
    if ldd "$root"/usr/bin/* "$root"/usr/lib/brimet/* 2>&1 | grep -q 'not found'; then
      fail "a library is missing: $(ldd "$root"/usr/bin/* "$root"/usr/lib/brimet/* | grep 'not found')"
    fi
    unit=$root/usr/lib/systemd/system/brimet@.service
    grep -q '^ExecStart=/usr/bin/brimet ' "$unit" ||
      fail "the packaged service does not start /usr/bin/brimet"
    bin=$root/usr/bin/brimet signatures=$root/usr/share/brimet/signatures
    sed -e "s|/srv/bbs|$root/srv/bbs|g" -e "s|/var/log/brimet|$root/var/log/brimet|" \
      -e "s|^/usr/|$root/usr/|" "$root/usr/share/doc/brimet/examples/board.cfg" > "$scratch/board.cfg"
    # The user and the directories as the maintainer scripts make them, in the scratch root.
    systemd-sysusers --root="$root" "$root/usr/lib/sysusers.d/brimet.conf" > /dev/null 2>&1 ||
      fail "systemd-sysusers"
    systemd-tmpfiles --root="$root" --create "$root/usr/lib/tmpfiles.d/brimet.conf" ||
      fail "systemd-tmpfiles"
    ;;
  *) fail "unknown mode $mode" ;;
esac
# The shipped test signatures instead of the real ones (line 14: the scanner's options).
sed -i "14s|.*|/DB=$signatures|" "$scratch/board.cfg"

# The layout of the README's set-up section, under the scratch root.
board=$root/srv/bbs
mkdir -p "$board"/{inbox,upload,failed,work}
printf 'Uploaded to the BRIMET demo board\r\n' > "$board/comment.txt"
cp "$scratch/board.cfg" "$board/board.cfg"
# shellcheck source=tests/demo_uploads.sh
source "$top/tests/demo_uploads.sh"
make_demo_uploads "$board/inbox" "$scratch/src"

# as_unit COMMAND...: COMMAND in the board's inbox as brimet@.service runs the run, where the
# machine allows it (package mode, as root); else as it is.
as_unit() {
  if [ "$mode" != package ] || [ "$(id -u)" != 0 ]; then
    (cd "$board/inbox" && TERM=dumb "$@")
    return
  fi
  value() { sed -n "s/^$1=//p" "$unit" | tail -1; }
  uid=$(awk -F: -v u="$(value User)" '$1 == u { print $3 }' "$root/etc/passwd")
  gid=$(awk -F: -v u="$(value User)" '$1 == u { print $4 }' "$root/etc/passwd")
  umask=$(value UMask)
  caps=$(value AmbientCapabilities | tr 'A-Z ' 'a-z\n' | sed -n 's/^cap_/+/p' | paste -sd,)
  bounding=$(value CapabilityBoundingSet | tr 'A-Z ' 'a-z\n' | sed -n 's/^cap_/+/p' | paste -sd,)
  [ "$(value NoNewPrivileges)" = yes ] && [ "$(value ProtectSystem)" = strict ] &&
    [ "$(value ReadWritePaths)" = %f ] && [ -n "$uid" ] && [ -n "$umask" ] ||
    fail "brimet@.service changed: teach this test its new settings"
  # A container may deny root mount namespaces or the capability: then the run goes as it is.
  if ! unshare --mount --propagation private setpriv --reuid="$uid" --regid="$gid" --clear-groups \
    --inh-caps=-all,"$caps" --ambient-caps=-all,"$caps" --bounding-set=-all,"$bounding" \
    --no-new-privs -- true 2> /dev/null; then
    echo "skipped: the unit's sandbox (no mount namespace or no $caps for root here)" >&2
    (cd "$board/inbox" && TERM=dumb "$@")
    return
  fi
  chown -R "$uid:$gid" "$board"
  chmod 0755 "$scratch"
  state=$root/var/lib/brimet logs=$root/var/log/brimet
  # No writable executable memory (the kernel's own switch, since Linux 6.3), where the unit asks.
  mdwe=()
  if [ "$(value MemoryDenyWriteExecute)" = yes ]; then
    mdwe=(/usr/bin/python3 -c 'import ctypes, os, sys
if ctypes.CDLL(None).prctl(65, 1, 0, 0, 0) != 0: print("skipped: MemoryDenyWriteExecute", file=sys.stderr)
os.execvp(sys.argv[1], sys.argv[1:])')
  fi
  unshare --mount --propagation private bash -c '
    board=$1 state=$2 logs=$3; shift 3
    for d in "$board" "$state" "$logs"; do mount --bind "$d" "$d"; done
    awk "{ print \$5 }" /proc/self/mountinfo | while read -r m; do
      case $m in /proc|/proc/*|/sys|/sys/*|/dev|/dev/*|"$board"|"$state"|"$logs") continue ;; esac
      mount -o remount,bind,ro "$m" 2> /dev/null || true
    done
    if touch "$board/../ro-check" 2> /dev/null; then echo "FAIL: the system stayed writable"; exit 1; fi
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /tmp
    exec "$@"' sandbox "$board" "$state" "$logs" \
    setpriv --reuid="$uid" --regid="$gid" --clear-groups --inh-caps=-all,"$caps" \
    --ambient-caps=-all,"$caps" --bounding-set=-all,"$bounding" --no-new-privs -- \
    "${mdwe[@]}" env -i PATH=/usr/bin:/bin TERM=dumb STATE_DIRECTORY="$state" LOGS_DIRECTORY="$logs" \
    bash -c 'umask "$1"; shift
      grep -E "^(Uid|CapAmb|CapBnd|NoNewPrivs):" /proc/self/status > "$STATE_DIRECTORY/status"
      cd "$1/inbox" && shift && exec "$@"' run "$umask" "$board" "$@"
}

status=0
as_unit "$bin" --quiet "$board/board.cfg" > "$scratch/out" || status=$?
[ $status = 0 ] || fail "the run ended with status $status: $(cat "$scratch/out")"
if [ -f "$root/var/lib/brimet/status" ]; then
  # The run worked as the unit's user, with only the unit's capability, and could gain no other.
  printf -v expected 'Uid:\t%s\t%s\t%s\t%s\nCapBnd:\t0000000010000000\nCapAmb:\t0000000010000000\nNoNewPrivs:\t1' \
    "$uid" "$uid" "$uid" "$uid"
  [ "$(cat "$root/var/lib/brimet/status")" = "$expected" ] ||
    fail "the run's credentials: $(cat "$root/var/lib/brimet/status")"
  [ "$(stat -c %U "$board/files.bbs")" != root ] || fail "the file list is root's"
  [ "$(stat -c %a "$board/files.bbs")" = 644 ] || fail "the file list's mode: umask $(stat -c %a "$board/files.bbs")"
  echo "the run went through the unit's user, umask, capabilities and read-only mounts"
fi
accepted="ARCADE.ZIP CHESS.ZIP EDITOR.ZIP FONTS.ZIP GRAPHICS.ZIP LOWER.ZIP MUSIC.ZIP UTILS.ZIP ZAPPER.ZIP"
[ "$(cd "$board/upload" && echo *)" = "$accepted" ] || fail "upload: $(cd "$board/upload" && echo *)"
[ "$(cd "$board/failed" && echo *)" = "BROKEN.ZIP NODESC.ZIP VIRUS.ZIP" ] ||
  fail "failed: $(cd "$board/failed" && echo *)"
[ -z "$(ls "$board/inbox")" ] || fail "left in the inbox: $(ls "$board/inbox")"
listed=$(grep -o '^[A-Z]*\.ZIP' "$board/files.bbs" | tr '\n' ' ')
[ "$listed" = "$accepted " ] || fail "file list: $listed"
[ "$(grep -c 'VIRUS Detected in .ZIP : VIRUS.ZIP' "$root/var/log/brimet/bbs.log")" = 1 ] ||
  fail "log: $(cat "$root/var/log/brimet/bbs.log")"
[ "$(grep -c 'successfully moved' "$root/var/log/brimet/bbs.log")" = 9 ] ||
  fail "log: $(cat "$root/var/log/brimet/bbs.log")"
# Nothing to do: the quiet run under cron or the timer says nothing, exit 2.
status=0
out=$(as_unit "$bin" --quiet "$board/board.cfg") || status=$?
[ $status = 2 ] && [ -z "$out" ] || fail "the empty inbox gave status $status and '$out'"
# The system-call filter needs systemd itself: the same quiet run as a transient unit with the
# unit's filter, where systemd is the init process.
if [ -f "$root/var/lib/brimet/status" ] && [ -d /run/systemd/system ]; then
  filter=()
  while read -r line; do filter+=(-p "$line"); done < <(grep '^SystemCall' "$unit")
  status=0
  out=$(systemd-run --quiet --wait --pipe --collect -p User="$uid" -p UMask="$umask" "${filter[@]}" \
    -p WorkingDirectory="$board/inbox" --setenv=TERM=dumb -- "$bin" --quiet "$board/board.cfg") ||
    status=$?
  [ $status = 2 ] && [ -z "$out" ] || fail "under the system-call filter: status $status, '$out'"
  echo "the quiet run passed the unit's system-call filter"
elif [ "$mode" = package ]; then
  echo "skipped: the system-call filter (systemd is not the init process here)"
fi
echo "the $mode board ran as the README says"
