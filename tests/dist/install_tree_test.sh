#!/usr/bin/env bash
# Installs the build with DESTDIR, checks the installed layout, checks the
# systemd unit, then moves the installed tree somewhere else and runs the
# programs from there. Usage: install_tree_test.sh BUILD-DIR SOURCE-DIR
set -euo pipefail
build=$1 src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

DESTDIR=$work/root cmake --install "$build" > /dev/null
prefix=$(cache CMAKE_INSTALL_PREFIX)
libdir=$(cache CMAKE_INSTALL_LIBDIR)
tree=$work/root$prefix

for f in bin/zandrix-crypt bin/zandrix-csp bin/zandrix-agent bin/zandrix-agentd \
  "$libdir/zandrix-crypt/libzx_csp.so.1" \
  share/zandrix-crypt/dumb_key.pem share/zandrix-crypt/dumb_pwd share/zandrix-crypt/dumb_cert.pem \
  share/man/man1/zandrix-crypt.1 share/man/man1/zandrix-csp.1 \
  share/man/man8/zandrix-agent.8 share/man/man8/zandrix-agentd.8 \
  share/doc/zandrix-crypt/LICENSE share/doc/zandrix-crypt/CHANGELOG.md \
  lib/systemd/system/zandrix-agentd.service; do
  [ -e "$tree/$f" ] || fail "$f is not installed"
done
find "$work/root" -name zandrix-agentd -path '*/default/*' | grep -q . || fail "no settings file"
# The provider library is private: nothing in the public library folder.
! ls "$tree/$libdir"/libzx_csp* 2> /dev/null || fail "provider library in the public folder"

lib=$(readlink -f "$tree/$libdir/zandrix-crypt/libzx_csp.so.1")
readelf -d "$lib" | grep -q 'SONAME.*\[libzx_csp\.so\.1\]' || fail "no SONAME libzx_csp.so.1"
for p in zandrix-crypt zandrix-agent zandrix-agentd; do
  dyn=$(readelf -d "$tree/bin/$p")
  grep -q 'NEEDED.*\[libzx_csp\.so\.1\]' <<< "$dyn" || fail "$p does not need libzx_csp.so.1"
  grep -q "RUNPATH.*\[\\\$ORIGIN/\.\./$libdir/zandrix-crypt\]" <<< "$dyn" || fail "$p RUNPATH: $dyn"
  ! grep -q '(RPATH)' <<< "$dyn" || fail "$p has an RPATH"
done

# The unit as systemd reads it, against the installed tree.
unit=$tree/lib/systemd/system/zandrix-agentd.service
grep -q "^ExecStart=$prefix/bin/zandrix-agentd " "$unit" || fail "ExecStart: $(grep ExecStart "$unit")"
"$(dirname "$0")/verify_unit.sh" "$work/root" "$unit" || fail "systemd-analyze verify"

# Relocated: the programs find their library and data from where they are.
mkdir -p "$work/elsewhere"
mv "$tree" "$work/elsewhere/zc"
"$src/tests/dist/run_from_tree.sh" "$work/elsewhere/zc/bin" "$src/examples"
