// GOST R 34.10-2001 signatures: CryptSignHashA, CryptVerifySignatureA.
// CryptoAPI's signature order is the reverse of OpenSSL's.
#include "api/guard.h"
#include "api/objects.h"
#include "base/byte_order.h"
#include "core/key_container.h"

namespace {
constexpr DWORD kSignatureSize = 64;
}

using namespace zxcsp;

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
    if (pbSignature == nullptr || *pdwSigLen < kSignatureSize) {
      copyOut(std::string(kSignatureSize, '\0'), pbSignature, pdwSigLen);
      return;
    }
    // Without a PIN given, the container must be one made without a PIN.
    if (!provider.privateKey) provider.privateKey = openKey(readContainer(provider), "");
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
    if (dwSigLen != kSignatureSize) throwCspError(NTE_BAD_SIGNATURE);
    const std::string signature(reinterpret_cast<const char*>(pbSignature), dwSigLen);
    const std::string& digest = hash->hash.value();
    hash->started = true;
    if (!gost::verify(key->key.get(), digest, zx::reverseBytes(signature)))
      throwCspError(NTE_BAD_SIGNATURE);
  });
}

}  // extern "C"
