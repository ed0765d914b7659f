#pragma once
// A direct decoder for the PEM private keys most callers hand us: PKCS#8,
// plain or encrypted the way OpenSSL 3 writes it by default. OpenSSL's own
// PEM reader tries every decoder it has and runs the KDF and cipher through
// the provider layer; for these few shapes that costs more than the rest of
// signing a small document.
#include <string_view>

#include "engine/openssl_handles.h"

namespace xml {

// The key in the first PEM block of `pem` when that block is one of:
//   "PRIVATE KEY" (PrivateKeyInfo);
//   "ENCRYPTED PRIVATE KEY" (EncryptedPrivateKeyInfo) under PBES2 with
//   PBKDF2 (HMAC-SHA-1 or HMAC-SHA-256) and AES-128/192/256-CBC, decrypted
//   with `pwd`;
// holding an rsaEncryption key or an id-ecPublicKey key on P-256, P-384 or
// P-521 (named curve). `pwd` is taken as OpenSSL's PEM reader receives it
// from xmlsec's password callback: the bytes of the C string (null: no
// password, which no encrypted block is decrypted without).
//
// Null for anything else and for anything damaged, refused or not
// decrypting (wrong password included): the caller then loads the file with
// OpenSSL's reader, which yields the same key or its own error. The result
// is a provider key, as OpenSSL's reader gives. OpenSSL's error queue is left
// as it was found; every secret intermediate is cleansed.
EvpPkey decodePkcs8Pem(std::string_view pem, const char* pwd);

}  // namespace xml
