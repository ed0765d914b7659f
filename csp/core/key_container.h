#pragma once
// A key container: the private key as PKCS#8 in PEM, encrypted under the
// container's PIN (PBES2: PBKDF2-HMAC-SHA256, AES-256-CBC), or not encrypted
// when the container was made without a PIN.
#include <string>

#include "core/openssl_ptr.h"

namespace zxcsp {

std::string sealKey(EVP_PKEY* key, const std::string& pin);
// Throws CspError{SCARD_W_WRONG_CHV} when `pin` does not open the container
// (a non-empty PIN for a container without one included), and
// CspError{NTE_KEYSET_ENTRY_BAD} when the container is damaged.
EvpPkey openKey(const std::string& container, const std::string& pin);

}  // namespace zxcsp
