#!/usr/bin/env bash
# Lays out a fresh demo board under build/demo/ and runs BRIMET in its inbox on this terminal:
# a dozen uploads (good ones, one without a description, one with it in lower case, a damaged
# one and one carrying the EICAR test file, see demo_uploads.sh), scanning, the ZIP comment and
# the log all on.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${BRIMET_BIN_DIR:-$top/build/bin}
demo=${BRIMET_DEMO_DIR:-$top/build/demo}
rm -rf "$demo"
mkdir -p "$demo"/{inbox,upload,failed,pk,scan,work,src}
cp "$bin/PKUNZIP.EXE" "$bin/PKZIP.EXE" "$bin/UNPACK.EXE" "$demo/pk/"
cp "$bin/SCAN.EXE" "$demo/scan/"
cp -r "$top/programs/scan/signatures" "$demo/scan/signatures"
printf 'Uploaded to the BRIMET demo board\r\n' > "$demo/comment.txt"

# shellcheck source=tests/demo_uploads.sh
source "$top/tests/demo_uploads.sh"
make_demo_uploads "$demo/inbox" "$demo/src"

cat > "$demo/board.cfg" <<CFG
$demo/files.bbs
$demo/upload
$demo/failed
$demo/pk
2
$demo/work
0
0
33
0
O
Y
$demo/scan
/DB=$demo/scan/signatures
Y
$demo/comment.txt
Y
$demo/brimet.log
[brimet]
; FILE BASE = $demo/files.db
; DUPLICATES = hash
; DESCRIPTION FILES = FILE_ID.DIZ DESC.SDI
; TEST ARCHIVES = Y
; LOCK WAIT = 50
; SCAN LIMIT = 2G
; UPLOAD TYPES = ZIP 7Z RAR TGZ LZH
; CONVERT TO ZIP = Y
CFG

cd "$demo/inbox"
status=0
# What the run says on standard error (the reasons of what it did not publish, and its sum) is
# kept for after the window.
"$bin/brimet" "$demo/board.cfg" 2>"$demo/brimet.err" || status=$?
echo "brimet exited with status $status."
if [ -t 0 ] && [ -t 1 ]; then
  # Leave the window on the screen until the sysop has looked at it.
  read -r -p "Press Enter for the file list, the log and where each archive went. " _ || true
fi
echo
echo "=== file list ($demo/files.bbs) ==="
cat "$demo/files.bbs" | tr -d '\r'
echo
echo "=== run log ($demo/brimet.log) ==="
cat "$demo"/[Bb][Rr][Ii][Mm][Ee][Tt].[Ll][Oo][Gg] | tr -d '\r'
echo
echo "=== what brimet said on standard error ($demo/brimet.err) ==="
cat "$demo/brimet.err"
echo
echo "=== where each archive went ==="
for d in upload failed inbox; do
  printf '%-8s %s\n' "$d:" "$(cd "$demo/$d" && ls | grep -i '\.zip$' | tr '\n' ' ')"
done
