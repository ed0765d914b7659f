// Hash objects: CryptCreateHash, CryptSetHashParam, CryptHashData,
// CryptGetHashParam, CryptDestroyHash.
#include <cstring>

#include "api/algorithms.h"
#include "api/guard.h"
#include "api/objects.h"

namespace zxcsp {

namespace {
// The only parameter set of GOST R 34.11-94 the digest implements.
constexpr const char* kCryptoProHashParameters = "1.2.643.2.2.30.1";

// The value's bytes in host order, the form the DWORD outputs of CryptGetHashParam take.
std::string dwordBytes(DWORD value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}
}  // namespace

// An unknown or destroyed handle raises NTE_BAD_HASH.
std::shared_ptr<HashObject> findHash(HCRYPTHASH handle) {
  auto hash = hashes().find(handle);
  if (!hash) throwCspError(NTE_BAD_HASH);
  return hash;
}

}  // namespace zxcsp

using namespace zxcsp;

extern "C" {

BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags,
                     HCRYPTHASH* phHash) {
  // Checks run in this order, so a bad provider or algorithm is reported before a bad key, flags
  // or output pointer.
  return guardedBool([&] {
    auto provider = findProvider(hProv);
    const gost::Digest which = digestOfAlgId(Algid);
    // A provider serves only digests up to its own level; a 2001 provider rejects
    // CALG_GR3411_2012_256.
    if (!serves(provider->type, which)) throwCspError(NTE_BAD_ALGID);
    if (hKey != 0) throwCspError(NTE_BAD_KEY);
    if (dwFlags != 0) throwCspError(NTE_BAD_FLAGS);
    if (phHash == nullptr) throwCspError(ERROR_INVALID_PARAMETER);
    auto hash = std::make_shared<HashObject>(which);
    // The hash holds a shared reference to its provider object.
    hash->provider = std::move(provider);
    *phHash = hashes().add(std::move(hash));
  });
}

BOOL CryptSetHashParam(HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
  return guardedBool([&] {
    auto hash = findHash(hHash);
    // HP_OID is the only parameter accepted, and only with the one 94 parameter set; the call
    // changes nothing and only validates.
    if (dwParam != HP_OID) throwCspError(NTE_BAD_TYPE);
    if (dwFlags != 0) throwCspError(NTE_BAD_FLAGS);
    if (pbData == nullptr) throwCspError(ERROR_INVALID_PARAMETER);
    // The OID is refused once data has been hashed or the value has been read.
    if (hash->started) throwCspError(NTE_BAD_HASH_STATE);
    if (hash->hash.which() != gost::Digest::r3411_94 ||
        std::strcmp(reinterpret_cast<const char*>(pbData), kCryptoProHashParameters) != 0) {
      throwCspError(NTE_BAD_DATA);
    }
  });
}

BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags) {
  return guardedBool([&] {
    auto hash = findHash(hHash);
    if (dwFlags != 0) throwCspError(NTE_BAD_FLAGS);
    // A null pointer is allowed when no bytes are given.
    if (pbData == nullptr && dwDataLen > 0) throwCspError(ERROR_INVALID_PARAMETER);
    hash->hash.update(pbData, dwDataLen);
    // Marks the hash as started so its OID can no longer be set.
    hash->started = true;
  });
}

BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                       DWORD dwFlags) {
  return guardedBool([&] {
    auto hash = findHash(hHash);
    if (dwFlags != 0) throwCspError(NTE_BAD_FLAGS);
    const auto kHashSize = static_cast<DWORD>(gost::digestSize(hash->hash.which()));
    switch (dwParam) {
      case HP_ALGID:
        copyOut(dwordBytes(algIdOf(hash->hash.which())), pbData, pdwDataLen);
        break;
      case HP_HASHSIZE:
        copyOut(dwordBytes(kHashSize), pbData, pdwDataLen);
        break;
      case HP_HASHVAL:
        // Only a buffer that takes the value finishes the hash; length
        // queries do not.
        if (pdwDataLen == nullptr || pbData == nullptr || *pdwDataLen < kHashSize) {
          // Size queries go through copyOut with zero bytes of the right length; a non-null buffer
          // that is too small still raises ERROR_MORE_DATA there.
          copyOut(std::string(kHashSize, '\0'), pbData, pdwDataLen);
        } else {
          copyOut(hash->hash.value(), pbData, pdwDataLen);
          hash->started = true;
        }
        break;
      default:
        throwCspError(NTE_BAD_TYPE);
    }
  });
}

BOOL CryptDestroyHash(HCRYPTHASH hHash) {
  return guardedBool([&] {
    // Removing the handle from the table is the whole destroy; an unknown handle gives
    // NTE_BAD_HASH.
    if (!hashes().remove(hHash)) throwCspError(NTE_BAD_HASH);
  });
}

}  // extern "C"
