#!/usr/bin/env bash
# Runs installed programs the way a new user would, with nothing of the build
# tree in reach: PEM sign and verify, and GOST sign and verify in-process and
# through the local agent against a store made with the installed
# zandrix-csp. Usage: run_from_tree.sh BINDIR EXAMPLES-DIR
set -euo pipefail
bin=$1 ex=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
home=$work/home
mkdir -p "$home"
# A clean environment: no LD_LIBRARY_PATH, nothing from the caller.
run() { env -i HOME="$home" PATH=/usr/bin:/bin "$@"; }
fail() { echo "FAIL: $*" >&2; exit 1; }
sigpath='-sigpath=//ds:Signature'
xmlns='-xmlns=ds|http://www.w3.org/2000/09/xmldsig#'

{ printf example | base64; cat "$ex/invoice.xml"; } |
  run "$bin/zandrix-crypt" -provider=pem -key="$ex/example-rsa.key" -cert="$ex/example-rsa.crt" \
    "$sigpath" "$xmlns" sign > "$work/pem.xml" || fail "PEM sign"
grep -q '<ds:SignatureValue>[A-Za-z0-9+/]' "$work/pem.xml" || fail "PEM sign left no signature value"
out=$(run "$bin/zandrix-crypt" -provider=pem -cert="$ex/example-rsa.crt" "$sigpath" "$xmlns" verify \
  < "$work/pem.xml") || fail "PEM verify"
[ -z "$out" ] || fail "PEM verify printed \"$out\""

thumbprint=$(echo | run "$bin/zandrix-csp" genkey --store My --subject "CN=Installed tree, C=RU") ||
  fail "zandrix-csp genkey"
[ "${#thumbprint}" = 40 ] || fail "genkey printed \"$thumbprint\""
# The local agent starts with an empty environment; a wrapper gives it HOME.
printf '#!/bin/sh\nHOME=%s exec %s "$@"\n' "$home" "$bin/zandrix-agent" > "$work/agent"
chmod +x "$work/agent"
for agent in builtin "$work/agent"; do
  { echo; cat "$ex/invoice-gost.xml"; } |
    run "$bin/zandrix-crypt" -provider=cryptopro -cpagent="$agent" -cert="$thumbprint" \
      "$sigpath" "$xmlns" sign > "$work/gost.xml" || fail "GOST sign with $agent"
  run "$bin/zandrix-crypt" -provider=cryptopro -cpagent="$agent" -cert="$thumbprint" \
    "$sigpath" "$xmlns" verify < "$work/gost.xml" > /dev/null || fail "GOST verify with $agent"
  sed 's/1250.00/9250.00/' "$work/gost.xml" > "$work/changed.xml"
  ! run "$bin/zandrix-crypt" -provider=cryptopro -cpagent="$agent" -cert="$thumbprint" \
    "$sigpath" "$xmlns" verify < "$work/changed.xml" 2> /dev/null || fail "changed document verified"
done
for program in zandrix-csp zandrix-agent zandrix-agentd; do
  run "$bin/$program" --version > /dev/null || fail "$program --version"
done
! run "$bin/zandrix-crypt" version 2> "$work/banner" || fail "version answered with status 0"
grep -q '^zandrix-crypt \[version ' "$work/banner" || fail "no version banner"
echo "ran from $bin"
