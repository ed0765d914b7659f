#!/usr/bin/env bash
# Builds the Debian package zandrix-crypt_<version>_amd64.deb from a clean
# build of this tree and checks it with lintian.
#
# Usage: tools/package.sh [--build-dir DIR] [--out DIR] [--no-lintian]
#   --build-dir DIR  build in DIR and keep it (later runs build incrementally);
#                    without it the build runs in a fresh temporary folder
#   --out DIR        where the .deb goes (default: the top of the tree)
#   --no-lintian     skip the lintian check
# Prints the path of the .deb. SOURCE_DATE_EPOCH, when unset, is taken from
# the last commit, so that two runs on one commit give the same dates.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="" out="$top" lintian=1
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$2; shift 2 ;;
    --build-dir=*) build=${1#*=}; shift ;;
    --out) out=$2; shift 2 ;;
    --out=*) out=${1#*=}; shift ;;
    --no-lintian) lintian=0; shift ;;
    *) echo "usage: tools/package.sh [--build-dir DIR] [--out DIR] [--no-lintian]" >&2; exit 2 ;;
  esac
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -n "$build" ] || build=$work/build
mkdir -p "$out"
out=$(cd "$out" && pwd)

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH
umask 022

# Debian's hardening flags, as a package build would set them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"
export CXXFLAGS="$CXXFLAGS $CPPFLAGS" CFLAGS="$CFLAGS $CPPFLAGS"

xmlsec=$("$top/tools/setup-deps.sh")
# The package uses the system's shared libxml2 and libstdc++, as Debian's
# packages do, so that their updates reach zandrix-crypt without a new
# package; linking them statically, as other builds do, only saves start-up
# time.
cmake -S "$top" -B "$build" -DXMLSEC_PREFIX="$xmlsec" -DCMAKE_BUILD_TYPE=None \
  -DZANDRIX_STATIC_LIBXML2=OFF -DZANDRIX_STATIC_LIBSTDCXX=OFF -DCMAKE_INSTALL_PREFIX=/usr -DZANDRIX_SYSTEMD_UNIT_DIR=/lib/systemd/system \
  -DZANDRIX_BUILD_TESTS=OFF -DZANDRIX_SANITIZE=OFF -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "package.sh: no version in $build/CMakeCache.txt" >&2; exit 1; }

# dpkg-shlibdeps wants a source tree: debian/control, with the staged files
# in debian/<package>, where it also finds the package's private library.
src=$work/src
stage=$src/debian/zandrix-crypt
mkdir -p "$src/debian"
printf 'Source: zandrix-crypt\n\nPackage: zandrix-crypt\nArchitecture: amd64\n' > "$src/debian/control"
DESTDIR=$stage cmake --install "$build" --strip >/dev/null

# As Debian's own packaging does: no compiler notes in the binaries,
# compressed manual pages, the licence in the copyright file.
find "$stage/usr/bin" -type f -exec strip --remove-section=.comment --remove-section=.note {} +
find "$stage/usr/lib" -type f -name '*.so.*' \
  -exec strip --remove-section=.comment --remove-section=.note --strip-unneeded {} +
find "$stage/usr/share/man" -type f -name '*.[0-9]' -exec gzip -9n {} +
doc=$stage/usr/share/doc/zandrix-crypt
rm "$doc/LICENSE"
{
  cat "$top/dist/debian/copyright.in"
  sed -e 's/^$/./' -e 's/^/ /' "$top/LICENSE" | tail -n +3
} > "$doc/copyright"
maintainer=${ZANDRIX_MAINTAINER:-"zandrix-crypt developers <zandrix-crypt@example.org>"}
{
  printf 'zandrix-crypt (%s) unstable; urgency=medium\n\n' "$version"
  printf '  * Release %s; the changes are listed in CHANGELOG.md.\n\n' "$version"
  printf ' -- %s  %s\n' "$maintainer" "$(LC_ALL=C date -u -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n > "$doc/changelog.gz"

install -D -m 0644 "$top/dist/debian/lintian-overrides" \
  "$stage/usr/share/lintian/overrides/zandrix-crypt"
mkdir -p "$stage/DEBIAN"
for script in postinst prerm postrm; do
  install -m 0755 "$top/dist/debian/$script" "$stage/DEBIAN/$script"
done
(cd "$stage" && find etc -type f | sed 's|^|/|') > "$stage/DEBIAN/conffiles"

# Depends: the shared libraries the programs link, as dpkg-shlibdeps finds
# them, and what they load at run time, which it cannot see: OpenSSL's GOST
# engine, and libcurl, which the signer opens only for an HTTP agent.
# adduser creates the service user.
binaries=$(find "$stage/usr/bin" "$stage/usr/lib" -type f \( -perm -0100 -o -name '*.so*' \))
shlibs=$(cd "$src" && dpkg-shlibdeps -O $binaries 2>"$work/shlibdeps.err" |
  sed -n 's/^shlibs:Depends=//p') || { cat "$work/shlibdeps.err" >&2; exit 1; }
depends="$shlibs, libcurl4, libengine-gost-openssl, adduser"
size=$(du -k -s --exclude=DEBIAN "$stage" | cut -f1)
sed -e "s|@VERSION@|$version|" -e "s|@MAINTAINER@|$maintainer|" -e "s|@INSTALLED_SIZE@|$size|" \
  -e "s|@DEPENDS@|$depends|" "$top/dist/debian/control.in" > "$stage/DEBIAN/control"
(cd "$stage" && find . -path ./DEBIAN -prune -o -type f -print | sed 's|^\./||' | sort |
  xargs md5sum) > "$stage/DEBIAN/md5sums"

# File dates from SOURCE_DATE_EPOCH: the same tree gives the same package.
find "$stage" -newermt "@$SOURCE_DATE_EPOCH" -print0 | xargs -0 touch --no-dereference --date="@$SOURCE_DATE_EPOCH"
deb=$out/zandrix-crypt_${version}_amd64.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null

if [ "$lintian" = 1 ]; then
  # No errors allowed; warnings are printed for the record.
  lintian --fail-on error --tag-display-limit 0 "$deb" >&2
fi
echo "$deb"
