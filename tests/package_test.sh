#!/usr/bin/env bash
# The Debian package of `make deb` as a Debian maintainer would try it:
#   package_test.sh BUILD_DIR
# lintian --pedantic without an error, warning or pedantic remark; the files a board's set-up
# needs; every program a dynamically linked PIE with full RELRO and the hardening flags' marks;
# the units as systemd reads them, and the service's exposure at most 2.0; the user and the
# directories that the maintainer scripts create, made in a scratch root.
set -euo pipefail
build=$1
scratch=$(mktemp -d /tmp/brimet-pkg-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$scratch/pkg" > "$scratch/cpack.log") ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
deb=$(ls "$scratch"/pkg/brimet_*.deb)
root=$scratch/root
dpkg -x "$deb" "$root"
dpkg-deb -e "$deb" "$scratch/control"

lintian --pedantic --fail-on error,warning,pedantic \
  "$deb" > "$scratch/lintian" 2>&1 || { cat "$scratch/lintian"; fail "lintian"; }

for f in usr/bin/brimet usr/bin/brimet-list usr/bin/brimet-base usr/lib/brimet/PKUNZIP.EXE usr/lib/brimet/UNPACK.EXE \
  usr/lib/brimet/PKZIP.EXE usr/lib/brimet/SCAN.EXE usr/share/brimet/signatures/brimet.ndb \
  usr/share/man/man1/brimet.1.gz usr/share/man/man1/brimet-list.1.gz \
  usr/share/man/man1/brimet-base.1.gz usr/share/doc/brimet/copyright \
  usr/share/doc/brimet/changelog.gz usr/share/doc/brimet/examples/board.cfg \
  usr/share/doc/brimet/README.md.gz usr/share/doc/brimet/sysop-guide.md.gz \
  usr/share/doc/brimet/safety.md.gz \
  usr/lib/systemd/system/brimet@.service usr/lib/systemd/system/brimet@.timer \
  usr/lib/sysusers.d/brimet.conf usr/lib/tmpfiles.d/brimet.conf etc/logrotate.d/brimet; do
  [ -f "$root/$f" ] || fail "the package lacks /$f"
done
grep -qx /etc/logrotate.d/brimet "$scratch/control/conffiles" || fail "the log rotation is no conffile"
# The maintainer's address is a real one, not the build machine's.
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[[ $maintainer == *"<"*@*.*">" && $maintainer != *localhost* ]] || fail "maintainer: $maintainer"

# Each program: a PIE (ELF type DYN with the PIE flag) that the dynamic loader starts, not a
# static one; relocations read-only and bound at start (GNU_RELRO and BIND_NOW); the stack
# protector in it; only the libraries it calls (PKZIP.EXE decompresses nothing).
for p in usr/bin/brimet usr/bin/brimet-list usr/bin/brimet-base usr/lib/brimet/PKUNZIP.EXE usr/lib/brimet/UNPACK.EXE \
  usr/lib/brimet/PKZIP.EXE usr/lib/brimet/SCAN.EXE; do
  header=$(readelf -hW "$root/$p") dynamic=$(readelf -dW "$root/$p")
  segments=$(readelf -lW "$root/$p") symbols=$(readelf -sW --dyn-syms "$root/$p")
  [[ $header =~ Type:\ *DYN ]] || fail "$p is no position-independent executable"
  [[ $dynamic =~ FLAGS_1.*PIE ]] || fail "$p lacks the PIE flag"
  [[ $segments == *INTERP* ]] || fail "$p is linked statically"
  [[ $segments == *GNU_RELRO* ]] || fail "$p has no RELRO segment"
  [[ $dynamic == *BIND_NOW* ]] || fail "$p is not bound at start (no -z now)"
  [[ $symbols == *__stack_chk_fail* ]] || fail "$p has no stack protector"
done
[[ $(readelf -sW --dyn-syms "$root/usr/lib/brimet/PKUNZIP.EXE") == *_chk@* ]] ||
  fail "PKUNZIP.EXE calls no fortified function"
needed() { readelf -dW "$root/$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' '; }
for lib in libminizip libz.so; do
  [[ $(needed usr/lib/brimet/PKUNZIP.EXE) == *"$lib"* ]] ||
    fail "PKUNZIP.EXE does not load $lib: $(needed usr/lib/brimet/PKUNZIP.EXE)"
done
# The libraries of the rarer methods are opened at the first entry that needs one.
for lib in libbz2 liblzma libzstd; do
  [[ $(needed usr/lib/brimet/PKUNZIP.EXE) != *"$lib"* ]] ||
    fail "PKUNZIP.EXE loads $lib at every start: $(needed usr/lib/brimet/PKUNZIP.EXE)"
  strings "$root/usr/lib/brimet/PKUNZIP.EXE" | grep -qx "$lib\.so\.[0-9.]*" ||
    fail "PKUNZIP.EXE does not name $lib for opening it"
done
[[ $(needed usr/lib/brimet/PKZIP.EXE) != *lzma* && $(needed usr/lib/brimet/PKZIP.EXE) != *zstd* ]] ||
  fail "PKZIP.EXE loads what it never calls: $(needed usr/lib/brimet/PKZIP.EXE)"
depends=$(dpkg-deb -f "$deb" Depends)
for pkg in libclamav12 libminizip1 zlib1g libbz2-1.0 liblzma5 libzstd1 libc6 libstdc++6; do
  [[ $depends == *"$pkg"* ]] || fail "the package does not depend on $pkg: $depends"
done

# The units as systemd reads them, for one board (the programs named inside the unpacked
# package, so that systemd finds them there).
units=$scratch/units
mkdir "$units"
sed "s|=/usr/|=$root/usr/|" "$root/usr/lib/systemd/system/brimet@.service" > "$units/brimet@.service"
cp "$root/usr/lib/systemd/system/brimet@.timer" "$units/"
# A setting systemd cannot read is only a warning to it: any word of verify fails the test.
systemd-analyze verify --man=no "$units/brimet@srv-bbs.service" "$units/brimet@srv-bbs.timer" \
  > "$scratch/verify" 2>&1 || { cat "$scratch/verify"; fail "systemd-analyze verify"; }
[ ! -s "$scratch/verify" ] || { cat "$scratch/verify"; fail "systemd-analyze verify warns"; }
systemd-analyze security --offline=true --threshold=20 "$units/brimet@srv-bbs.service" \
  > "$scratch/security" 2>&1 || { cat "$scratch/security"; fail "the service is rated above 2.0"; }
grep 'Overall exposure' "$scratch/security"

# What postinst applies, into a scratch root: the user brimet, and its directories owned by it.
sys=$scratch/sys
mkdir -p "$sys/etc"
systemd-sysusers --root="$sys" "$root/usr/lib/sysusers.d/brimet.conf" > /dev/null 2>&1 ||
  fail "systemd-sysusers"
grep -q '^brimet:x:[0-9]*:[0-9]*:[^:]*:/var/lib/brimet:/usr/sbin/nologin$' "$sys/etc/passwd" ||
  fail "user: $(cat "$sys/etc/passwd")"
systemd-tmpfiles --root="$sys" --create "$root/usr/lib/tmpfiles.d/brimet.conf" ||
  fail "systemd-tmpfiles"
uid=$(awk -F: '$1 == "brimet" { print $3 }' "$sys/etc/passwd")
for d in var/lib/brimet var/log/brimet; do
  [ "$(stat -c '%u %a' "$sys/$d")" = "$uid 750" ] || fail "/$d: $(stat -c '%u %a' "$sys/$d")"
done
sh -n "$scratch/control/postrm" || fail "postrm"

# postinst as dpkg runs it, over copies of /etc, /var/lib and /var/log in a mount namespace of its
# own (the machine's users stay as they are): with systemd's tools, and without them (adduser).
postinst() {  # postinst WITH|WITHOUT
  local t=$scratch/postinst-$1
  mkdir -p "$t"/{etc,lib,log}
  unshare --mount --propagation private bash -c '
    set -e
    t=$1 root=$2 control=$3 tools=$4
    cp -a /etc/. "$t/etc/"
    mount --bind "$t/etc" /etc; mount --bind "$t/lib" /var/lib; mount --bind "$t/log" /var/log
    for d in sysusers.d tmpfiles.d; do
      mkdir -p "$t/$d"; cp -a "/usr/lib/$d/." "$t/$d/"; cp "$root/usr/lib/$d/brimet.conf" "$t/$d/"
      mount --bind "$t/$d" "/usr/lib/$d"
    done
    if [ "$tools" = without ]; then
      for tool in systemd-sysusers systemd-tmpfiles; do mount --bind /dev/null "$(command -v $tool)"; done
    fi
    sh "$control/postinst" configure
    getent passwd brimet | cut -d: -f1,6,7
    stat -c "%n %U:%G %a" /var/lib/brimet /var/log/brimet' postinst "$t" "$root" \
    "$scratch/control" "$1" > "$t.out" 2>&1 || { cat "$t.out"; fail "postinst $1 systemd's tools"; }
  printf -v expected '%s\n' brimet:/var/lib/brimet:/usr/sbin/nologin \
    "/var/lib/brimet brimet:brimet 750" "/var/log/brimet brimet:brimet 750"
  [ "$(tail -3 "$t.out")" = "${expected%$'\n'}" ] ||
    fail "postinst $1 systemd's tools: $(cat "$t.out")"
}
if unshare --mount true 2> /dev/null; then
  postinst with
  postinst without
else
  echo "skipped: postinst (root may make no mount namespace here)"
fi
echo "the package is clean"
