#pragma once
// Public keys from the parts of a SubjectPublicKeyInfo.
#include <string>

#include "core/openssl_ptr.h"

namespace zxcsp {

// nullptr when the parts do not make a key OpenSSL (with the GOST engine)
// can decode.
EvpPkey publicKeyFrom(const std::string& algorithmOid, const std::string& parametersDer,
                      const std::string& keyBits, unsigned unusedBits);

}  // namespace zxcsp
