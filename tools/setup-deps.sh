#!/usr/bin/env bash
# Installs the Debian packages the build needs and builds the GOST-enabled
# xmlsec1 (static) from Debian's source package into a cache outside the
# clone, and beside it a static libxml2 from Debian's source of the installed
# version. Safe to run again: finished steps are skipped.
set -euo pipefail

XMLSEC_VERSION=1.2.37
XMLSEC_OPTIONS="--enable-static --disable-shared --with-pic --enable-gost --enable-gost2012 \
--enable-openssl3-engines --with-openssl --without-nss --without-gnutls --without-gcrypt \
--disable-crypto-dl --disable-apps-crypto-dl --without-libxslt --disable-docs"

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# The static libxml2 leaves out ICU (libxml2 reads the other encodings
# through iconv; the engine aliases the spellings only ICU knows) and links
# zlib and liblzma statically: programs linked with it map four shared
# libraries fewer.
LIBXML2_OPTIONS="--enable-static --disable-shared --with-pic --without-python --without-icu \
--without-readline --without-history"

PACKAGES="build-essential cmake pkg-config dpkg-dev patch clang-format libxml2-dev libssl-dev \
libengine-gost-openssl libcurl4-openssl-dev hyperfine time libgtest-dev libgmock-dev libcpp-httplib-dev libmicrohttpd-dev \
openssl util-linux zlib1g-dev liblzma-dev libbenchmark-dev clang libclang-rt-dev haproxy libsystemd-dev scdoc man-db lintian systemd"

missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done

# apt-get source needs deb-src: add it to the existing Debian sources entry
# instead of writing a new host name anywhere.
need_src=0
if ! apt-get source --print-uris "xmlsec1=${XMLSEC_VERSION}-2" >/dev/null 2>&1; then
  need_src=1
fi

cache_root="${ZANDRIX_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zandrix-crypt}"
patches_dir="$(cd "$(dirname "$0")" && pwd)/patches"
key=$({ printf '%s %s' "$XMLSEC_VERSION" "$XMLSEC_OPTIONS"; cat "$patches_dir"/xmlsec1-*.patch; } |
  sha256sum | cut -c1-12)
prefix="$cache_root/xmlsec1-$XMLSEC_VERSION-$key"

if [ -n "$missing" ] || { [ "$need_src" = 1 ] && [ ! -f "$prefix/.done" ]; }; then
  if [ "$need_src" = 1 ]; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      $SUDO sed -i -E 's/^Types: deb$/Types: deb deb-src/' /etc/apt/sources.list.d/debian.sources
    elif [ -f /etc/apt/sources.list ]; then
      $SUDO sed -i -E 's/^deb (.*)$/deb \1\ndeb-src \1/' /etc/apt/sources.list
    fi
  fi
  $SUDO apt-get update -qq
  [ -z "$missing" ] || $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
fi

if [ ! -f "$prefix/.done" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && apt-get source -qq --download-only "xmlsec1=${XMLSEC_VERSION}-2" >/dev/null 2>&1 ||
   apt-get source -qq --download-only xmlsec1 >/dev/null)
  tar -C "$work" -xf "$work"/xmlsec1_${XMLSEC_VERSION}.orig.tar.*
  src="$work/xmlsec1-$XMLSEC_VERSION"
  for patch in "$patches_dir"/xmlsec1-*.patch; do
    patch -s -d "$src" -p1 < "$patch"
  done
  (cd "$src" && ./configure -q --prefix="$prefix" $XMLSEC_OPTIONS >/dev/null &&
   make -s -j"$(nproc)" >/dev/null 2>&1 && make -s install >/dev/null)
  touch "$prefix/.done"
fi
# The static libxml2 is the installed version with Debian's patches, so that
# it behaves as the shared one does; it lives in its own folder of the prefix
# and the xmlsec1 tool above keeps the shared one.
libxml2_version=$(dpkg-query -W -f='${Version}' libxml2-dev)
libxml2_dir="$prefix/libxml2"
libxml2_key=$(printf '%s %s' "$libxml2_version" "$LIBXML2_OPTIONS" | sha256sum | cut -c1-12)
if [ ! -f "$libxml2_dir/.done-$libxml2_key" ]; then
  lwork=$(mktemp -d)
  trap 'rm -rf "$lwork" ${work:+"$work"}' EXIT
  (cd "$lwork" && apt-get source -qq --download-only "libxml2=${libxml2_version}" >/dev/null 2>&1)
  dpkg-source -q -x "$lwork"/libxml2_*.dsc "$lwork/src" >/dev/null 2>&1
  # Debian's patches touch Makefile.am files; the library needs none of the
  # regenerated makefiles, so the autotools are not run again.
  (cd "$lwork/src" && ./configure -q $LIBXML2_OPTIONS >/dev/null &&
   make -s -j"$(nproc)" ACLOCAL=true AUTOMAKE=true AUTOCONF=true AUTOHEADER=true libxml2.la \
     >/dev/null 2>&1)
  rm -rf "$libxml2_dir"
  mkdir -p "$libxml2_dir/lib" "$libxml2_dir/include/libxml2/libxml"
  cp "$lwork/src/.libs/libxml2.a" "$libxml2_dir/lib/"
  cp "$lwork/src/include/libxml/"*.h "$libxml2_dir/include/libxml2/libxml/"
  touch "$libxml2_dir/.done-$libxml2_key"
fi
echo "$prefix"
