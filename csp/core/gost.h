#pragma once
// GOST R 34.11-94, GOST R 34.11-2012 and GOST R 34.10-2001/2012 through
// OpenSSL's GOST engine. Failures throw CspError. Signatures here are in
// OpenSSL's order, which is the RFC 4491 order (s then r, most significant
// byte first), for every key size.
#include <openssl/types.h>

#include <optional>
#include <string>

#include "core/openssl_ptr.h"

namespace zxcsp::gost {

// The digests the provider computes.
enum class Digest { r3411_94, r3411_2012_256, r3411_2012_512 };
// The signature key kinds the provider holds.
enum class KeyKind { r3410_2001, r3410_2012_256, r3410_2012_512 };

// The digest a key of `kind` signs: 94 for 2001, the 2012 digest of the
// same size for 2012 keys.
Digest digestOf(KeyKind kind);
// Size of a signature made with a key of `kind`: 64 or 128 bytes.
std::size_t signatureSize(KeyKind kind);
// Size of a digest value: 32 or 64 bytes.
std::size_t digestSize(Digest digest);

// The engine, loaded once per process (or taken over when the process
// has loaded it already); its key and digest methods are registered so that
// GOST keys decode. Throws CspError{NTE_PROVIDER_DLL_FAIL} when unavailable.
ENGINE* engine();
// The engine's EVP_MD of `which` (94: the CryptoPro parameters).
const EVP_MD* digest(Digest which = Digest::r3411_94);

// An incremental GOST hash.
class Hash {
 public:
  explicit Hash(Digest which = Digest::r3411_94);
  void update(const void* data, std::size_t size);
  // The value as the digest gives it; later updates are refused.
  const std::string& value();
  bool finished() const { return finished_; }
  Digest which() const { return which_; }

 private:
  EvpMdCtx ctx_;
  Digest which_;
  std::string value_;
  bool finished_ = false;
};

// The kind of a GOST signature key; nullopt for any other key.
std::optional<KeyKind> keyKind(EVP_PKEY* key);
// The kind named by a SubjectPublicKeyInfo algorithm OID; nullopt for any
// other OID.
std::optional<KeyKind> keyKindOfOid(const std::string& dottedOid);
bool isGost2001(EVP_PKEY* key);
// A new key pair: CryptoPro-A parameters for 2001 and 2012-256, TC26 A for
// 2012-512.
EvpPkey generateKey(KeyKind kind = KeyKind::r3410_2001);
// Signs `digest`, which must have the size of the key's digest.
std::string sign(EVP_PKEY* key, const std::string& digest);
// True when valid, false when not; throws when the check cannot be made.
bool verify(EVP_PKEY* key, const std::string& digest, const std::string& signature);

}  // namespace zxcsp::gost
