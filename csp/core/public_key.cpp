/*
 * Builds a DER SubjectPublicKeyInfo by hand from its parts and lets OpenSSL decode it into a key,
 * returning null on any failure.
 */
#include "core/public_key.h"

#include <openssl/objects.h>

#include <climits>

#include "core/gost.h"

namespace zxcsp {

namespace {

std::string derLength(std::size_t n) {
  // Short and long DER length forms: 5 gives 05, and 300 gives 82 01 2C, which is the count of
  // length bytes with the high bit set, then the bytes most significant first.
  if (n < 0x80) return std::string(1, static_cast<char>(n));
  std::string bytes;
  for (; n > 0; n >>= 8) bytes.insert(bytes.begin(), static_cast<char>(n & 0xFF));
  return static_cast<char>(0x80 | bytes.size()) + bytes;
}

std::string tlv(unsigned char tag, const std::string& contents) {
  return static_cast<char>(tag) + derLength(contents.size()) + contents;
}

}  // namespace

EvpPkey publicKeyFrom(const std::string& algorithmOid, const std::string& parametersDer,
                      const std::string& keyBits, unsigned unusedBits) {
  gost::engine();  // GOST keys decode only once the engine is registered
  Asn1Object oid{OBJ_txt2obj(algorithmOid.c_str(), 1)};
  if (!oid || unusedBits > 7) return EvpPkey{};
  std::string algorithm = toDer(i2d_ASN1_OBJECT, oid.get());
  if (algorithm.empty()) return EvpPkey{};
  algorithm += parametersDer;
  const std::string spki =
      tlv(0x30, tlv(0x30, algorithm) + tlv(0x03, static_cast<char>(unusedBits) + keyBits));
  if (spki.size() > LONG_MAX) return EvpPkey{};
  const auto* p = reinterpret_cast<const unsigned char*>(spki.data());
  return EvpPkey{d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()))};
}

}  // namespace zxcsp
