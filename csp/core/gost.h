#pragma once
// GOST R 34.11-94 and GOST R 34.10-2001 through OpenSSL's GOST engine.
// Failures throw CspError. Signatures here are in OpenSSL's order, which is
// the RFC 4491 order (s then r, most significant byte first).
#include <openssl/types.h>

#include <string>

#include "core/openssl_ptr.h"

namespace zxcsp::gost {

// The GOST engine, loaded once per process (or taken over when the process
// has loaded it already); its key and digest methods are registered so that
// GOST keys decode. Throws CspError{NTE_PROVIDER_DLL_FAIL} when unavailable.
ENGINE* engine();
// GOST R 34.11-94 with the CryptoPro parameters, from the engine.
const EVP_MD* digest();

// An incremental GOST R 34.11-94 hash (CryptoPro parameters).
class Hash {
 public:
  Hash();
  void update(const void* data, std::size_t size);
  // The 32-byte value as the digest gives it; later updates are refused.
  const std::string& value();
  bool finished() const { return finished_; }

 private:
  EvpMdCtx ctx_;
  std::string value_;
  bool finished_ = false;
};

bool isGost2001(EVP_PKEY* key);
// A new key pair with the CryptoPro-A parameter set.
EvpPkey generateKey();
std::string sign(EVP_PKEY* key, const std::string& digest);
// True when valid, false when not; throws when the check cannot be made.
bool verify(EVP_PKEY* key, const std::string& digest, const std::string& signature);

}  // namespace zxcsp::gost
