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
