#!/usr/bin/env bash
# Builds the Debian package (lintian included) and installs it into a scratch
# root with dpkg-deb -x, leaving the machine's package state alone; checks the
# control data and the maintainer scripts, runs the programs from the scratch
# root, shows every manual page with man -l and checks the unit with
# systemd-analyze. Usage: package_test.sh SOURCE-DIR PACKAGE-BUILD-DIR
set -euo pipefail
src=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

deb=$("$src/tools/package.sh" --build-dir "$build" --out "$work")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ "$(basename "$deb")" = "zandrix-crypt_${version}_amd64.deb" ] || fail "package named $deb"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zandrix-crypt ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
names=$(sed -e 's/ ([^)]*)//g' -e 's/, /\n/g' <<< "$depends")
for d in libc6 libstdc++6 libssl3 libxml2 libcurl4 libmicrohttpd12 libsystemd0 libengine-gost-openssl adduser; do
  grep -qxF "$d" <<< "$names" || fail "Depends lacks $d: $depends"
done
dpkg-deb -e "$deb" "$work/control"
grep -qx /etc/default/zandrix-agentd "$work/control/conffiles" || fail "settings file is no conffile"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "no $script"
  sh -n "$work/control/$script" || fail "$script does not parse"
done
grep -q 'install -d -m 0700 -o zandrix-agentd' "$work/control/postinst" || fail "home not 0700"

root=$work/root
dpkg-deb -x "$deb" "$root"
! dpkg-query -W zandrix-crypt > /dev/null 2>&1 || echo "note: zandrix-crypt is installed on this machine"
[ -d "$root/usr/lib/x86_64-linux-gnu/zandrix-crypt" ] || fail "no private library folder"
"$src/tests/dist/run_from_tree.sh" "$root/usr/bin" "$src/examples"

pages=$(find "$root/usr/share/man" -name '*.gz' | sort)
[ "$(wc -l <<< "$pages")" = 4 ] || fail "manual pages: $pages"
for page in $pages; do
  name=$(basename "$page" | cut -d. -f1)
  text=$(MANWIDTH=80 man -l -P cat "$page" 2> "$work/man.err") || fail "man -l $page"
  [ ! -s "$work/man.err" ] || fail "man -l $page: $(cat "$work/man.err")"
  grep -q "^NAME" <<< "$text" && grep -q "^ *$name - " <<< "$text" || fail "$page shows no NAME"
  for section in SYNOPSIS OPTIONS "EXIT STATUS" FILES ENVIRONMENT EXAMPLES; do
    grep -q "^$section" <<< "$text" || fail "$page has no $section"
  done
done

"$src/tests/dist/verify_unit.sh" "$root" "$root/lib/systemd/system/zandrix-agentd.service" ||
  fail "systemd-analyze verify"
echo "package $deb checked"
