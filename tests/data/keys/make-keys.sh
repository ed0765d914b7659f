#!/usr/bin/env bash
# Regenerates the test fixture keys in this folder. They protect nothing:
# test use only. Password of the encrypted keys: see *.pwd.
set -euo pipefail
cd "$(dirname "$0")"
days=7300
gost="-engine gost"

# RSA-2048, encrypted PKCS#8
printf 'rsa-secret' > rsa.pwd
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -aes-256-cbc -pass file:rsa.pwd -out rsa.key 2>/dev/null
openssl req -new -x509 -key rsa.key -passin file:rsa.pwd -days $days -subj "/CN=Zandrix Test RSA/O=Example/C=RU" -out rsa.crt
# A second RSA key: the "other signer" of the forgery tests.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa-other.key 2>/dev/null
openssl req -new -x509 -key rsa-other.key -days $days -subj "/CN=Zandrix Other RSA/O=Example/C=RU" -out rsa-other.crt

# ECDSA P-256, unencrypted
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key 2>/dev/null
openssl req -new -x509 -key ec.key -days $days -subj "/CN=Zandrix Test EC/O=Example/C=RU" -out ec.crt

# GOST R 34.10-2001, CryptoPro-A, encrypted PKCS#8 (PBES2, PBKDF2, 3DES)
printf 'gost-secret' > gost.pwd
openssl genpkey $gost -algorithm gost2001 -pkeyopt paramset:A -out gost.plain.key 2>/dev/null
openssl pkcs8 $gost -topk8 -v2 des3 -passout file:gost.pwd -in gost.plain.key -out gost.key 2>/dev/null
openssl req $gost -new -x509 -key gost.plain.key -md_gost94 -days $days \
  -subj "/CN=Zandrix Test GOST/O=Example/C=RU" -out gost.crt 2>/dev/null
rm -f gost.plain.key

# GOST R 34.10-2012, 256-bit (CryptoPro-A) and 512-bit (TC26 A), encrypted
# PKCS#8 with the GOST password, certificates signed with GOST R 34.11-2012
for size in 256 512; do
  openssl genpkey $gost -algorithm gost2012_$size -pkeyopt paramset:A -out gost.plain.key 2>/dev/null
  openssl pkcs8 $gost -topk8 -v2 des3 -passout file:gost.pwd -in gost.plain.key \
    -out gost2012-$size.key 2>/dev/null
  openssl req $gost -new -x509 -key gost.plain.key -md_gost12_$size -days $days \
    -subj "/CN=Zandrix Test GOST 2012-$size/O=Example/C=RU" -out gost2012-$size.crt 2>/dev/null
  rm -f gost.plain.key
done
