#!/usr/bin/env bash
# Sets everything up, builds, and signs and verifies the bundled example.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/build.sh" "$top/build"
bin=$top/build/bin
ex=$top/examples
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sigpath='-sigpath=//ds:Signature'
xmlns='-xmlns=ds|http://www.w3.org/2000/09/xmldsig#'

echo "== sign examples/invoice.xml with the example RSA key (provider pem)"
{ printf 'example' | base64; cat "$ex/invoice.xml"; } |
  "$bin/zandrix-crypt" -provider=pem -key="$ex/example-rsa.key" -cert="$ex/example-rsa.crt" \
    "$sigpath" "$xmlns" sign > "$work/signed.xml"
echo "status 0; signed document:"
cat "$work/signed.xml"

echo "== verify the signed document"
"$bin/zandrix-crypt" -provider=pem -cert="$ex/example-rsa.crt" "$sigpath" "$xmlns" verify \
  < "$work/signed.xml" && echo "status 0: the signature is valid"

echo "== verify a copy with a changed total"
if sed 's/1250.00/9250.00/' "$work/signed.xml" |
  "$bin/zandrix-crypt" -provider=pem -cert="$ex/example-rsa.crt" "$sigpath" "$xmlns" verify \
    2> "$work/err.txt"; then
  echo "unexpected: the changed document verified" >&2
  exit 1
fi
echo "status 1: $(tail -c 200 "$work/err.txt")"

# GOST R 34.10-2001 with a key held by the crypto provider stand-in, in a
# demo store under a temporary home.
export HOME="$work/home"
mkdir -p "$HOME"
echo "== make a demo GOST key pair and certificate in store My (zandrix-csp genkey, empty PIN)"
thumbprint=$(echo "" | "$bin/zandrix-csp" genkey --store My --subject "CN=zandrix-crypt demo, O=Example, C=RU")
"$bin/zandrix-csp" list --store My

# The local agent starts with an empty environment and would look for the
# stores in the home of the user's password entry; this wrapper points it at
# the demo home.
agent="$work/demo-agent"
printf '#!/bin/sh\nHOME=%s exec %s "$@"\n' "$HOME" "$bin/zandrix-agent" > "$agent"
chmod +x "$agent"

for cpagent in builtin "$agent"; do
  echo "== sign examples/invoice-gost.xml with provider cryptopro, cpagent $cpagent"
  { echo ""; cat "$ex/invoice-gost.xml"; } |
    "$bin/zandrix-crypt" -provider=cryptopro -cpagent="$cpagent" -cert="$thumbprint" \
      "$sigpath" "$xmlns" sign > "$work/signed-gost.xml"
  echo "status 0; signed document:"
  cat "$work/signed-gost.xml"
  echo "== verify it with cpagent $cpagent"
  "$bin/zandrix-crypt" -provider=cryptopro -cpagent="$cpagent" -cert="$thumbprint" \
    "$sigpath" "$xmlns" verify < "$work/signed-gost.xml" && echo "status 0: the signature is valid"
done
