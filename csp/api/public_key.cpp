// Public keys: CryptImportPublicKeyInfo, CryptDestroyKey.
#include "core/public_key.h"

#include <openssl/objects.h>

#include "api/algorithms.h"
#include "api/guard.h"
#include "api/objects.h"

namespace zxcsp {

// Same lookup as for providers, failing with NTE_BAD_KEY; a destroyed key handle is refused, not
// followed.
std::shared_ptr<PublicKey> findPublicKey(HCRYPTKEY handle) {
  auto key = publicKeys().find(handle);
  if (!key) throwCspError(NTE_BAD_KEY);
  return key;
}

}  // namespace zxcsp

using namespace zxcsp;

extern "C" {

// The provider handle only decides which key kinds are accepted; the key handle made here is not
// tied to it and outlives its release.
BOOL CryptImportPublicKeyInfo(HCRYPTPROV hCryptProv, DWORD, PCERT_PUBLIC_KEY_INFO pInfo,
                              HCRYPTKEY* phKey) {
  return guardedBool([&] {
    const auto provider = findProvider(hCryptProv);
    // A null buffer is allowed only with a zero length; `bytes` then turns it into an empty string
    // without reading the pointer.
    if (pInfo == nullptr || phKey == nullptr || pInfo->Algorithm.pszObjId == nullptr ||
        (pInfo->PublicKey.pbData == nullptr && pInfo->PublicKey.cbData > 0) ||
        (pInfo->Algorithm.Parameters.pbData == nullptr && pInfo->Algorithm.Parameters.cbData > 0)) {
      throwCspError(ERROR_INVALID_PARAMETER);
    }
    const auto bytes = [](const BYTE* p, DWORD n) {
      return n == 0 ? std::string() : std::string(reinterpret_cast<const char*>(p), n);
    };
    auto key = std::make_shared<PublicKey>();
    key->key = publicKeyFrom(
        pInfo->Algorithm.pszObjId,
        bytes(pInfo->Algorithm.Parameters.pbData, pInfo->Algorithm.Parameters.cbData),
        bytes(pInfo->PublicKey.pbData, pInfo->PublicKey.cbData), pInfo->PublicKey.cUnusedBits);
    // publicKeyFrom gives an empty key for data it cannot decode, reported as NTE_BAD_DATA.
    if (!key->key) throwCspError(NTE_BAD_DATA);
    const auto kind = gost::keyKind(key->key.get());
    // A non-GOST key, or a GOST key of a kind the provider's type does not serve, is refused with
    // NTE_BAD_ALGID after decoding.
    if (!kind || !serves(provider->type, *kind)) throwCspError(NTE_BAD_ALGID);
    *phKey = publicKeys().add(std::move(key));
  });
}

// Only public key handles exist in this table, so any other handle value gives NTE_BAD_KEY.
BOOL CryptDestroyKey(HCRYPTKEY hKey) {
  return guardedBool([&] {
    if (!publicKeys().remove(hKey)) throwCspError(NTE_BAD_KEY);
  });
}

}  // extern "C"
