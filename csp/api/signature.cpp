// GOST R 34.10-2001 and R 34.10-2012 signatures: CryptSignHashA,
// CryptVerifySignatureA. CryptoAPI's signature order is the reverse of
// OpenSSL's, for every key size.
#include "api/guard.h"
#include "api/objects.h"
#include "base/byte_order.h"
#include "core/key_container.h"

using namespace zxcsp;

namespace {

// The key's kind, when `hash` is the digest that kind signs.
gost::KeyKind kindFor(EVP_PKEY* key, const HashObject& hash) {
  const auto kind = gost::keyKind(key);
  if (!kind) throwCspError(NTE_BAD_KEY);
  if (gost::digestOf(*kind) != hash.hash.which()) throwCspError(NTE_BAD_ALGID);
  return *kind;
}

}  // namespace

extern "C" {

BOOL CryptSignHashA(HCRYPTHASH hHash, DWORD dwKeySpec, LPCSTR, DWORD dwFlags, BYTE* pbSignature,
                    DWORD* pdwSigLen) {
  return guardedBool([&] {
    auto hash = findHash(hHash);
    if (dwKeySpec != AT_KEYEXCHANGE && dwKeySpec != AT_SIGNATURE) throwCspError(NTE_BAD_KEY);
    if (dwFlags != 0) throwCspError(NTE_BAD_FLAGS);
    if (pdwSigLen == nullptr) throwCspError(ERROR_INVALID_PARAMETER);
    Provider& provider = *hash->provider;
    if (provider.containerPath.empty()) throwCspError(NTE_NO_KEY);
    // The container's type says the key's size before the PIN opens it.
    const std::size_t size = provider.type == PROV_GOST_2012_512 ? 128 : 64;
    if (pbSignature == nullptr || *pdwSigLen < size) {
      copyOut(std::string(size, '\0'), pbSignature, pdwSigLen);
      return;
    }
    // Without a PIN given, the container must be one made without a PIN.
    if (!provider.privateKey) provider.privateKey = openKey(readContainer(provider), "");
    kindFor(provider.privateKey.get(), *hash);
    const std::string& digest = hash->hash.value();
    hash->started = true;
    copyOut(zx::reverseBytes(gost::sign(provider.privateKey.get(), digest)), pbSignature,
            pdwSigLen);
  });
}

BOOL CryptVerifySignatureA(HCRYPTHASH hHash, const BYTE* pbSignature, DWORD dwSigLen,
                           HCRYPTKEY hPubKey, LPCSTR, DWORD dwFlags) {
  return guardedBool([&] {
    auto hash = findHash(hHash);
    auto key = findPublicKey(hPubKey);
    if (dwFlags != 0) throwCspError(NTE_BAD_FLAGS);
    if (pbSignature == nullptr) throwCspError(ERROR_INVALID_PARAMETER);
    const gost::KeyKind kind = kindFor(key->key.get(), *hash);
    if (dwSigLen != gost::signatureSize(kind)) throwCspError(NTE_BAD_SIGNATURE);
    const std::string signature(reinterpret_cast<const char*>(pbSignature), dwSigLen);
    const std::string& digest = hash->hash.value();
    hash->started = true;
    if (!gost::verify(key->key.get(), digest, zx::reverseBytes(signature)))
      throwCspError(NTE_BAD_SIGNATURE);
  });
}

}  // extern "C"
