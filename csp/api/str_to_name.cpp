// CertStrToNameA: X.500 name strings to encoded names.
#include "api/guard.h"
#include "api/objects.h"
#include "core/x500_name.h"

namespace {
// The low 16 bits hold the string type; flags such as CERT_NAME_STR_REVERSE_FLAG sit above them
// and are tested on the whole value.
constexpr DWORD kStringTypeMask = 0xFFFF;
}

using namespace zxcsp;

extern "C" {

BOOL CertStrToNameA(DWORD dwCertEncodingType, LPCSTR pszX500, DWORD dwStrType, void*,
                    BYTE* pbEncoded, DWORD* pcbEncoded, LPCSTR* ppszError) {
  return guardedBool([&] {
    // Cleared first, so it stays null on every failure except a malformed string.
    if (ppszError != nullptr) *ppszError = nullptr;
    const DWORD type = dwStrType & kStringTypeMask;
    if (!(dwCertEncodingType & X509_ASN_ENCODING) || pszX500 == nullptr || pcbEncoded == nullptr ||
        (type != CERT_X500_NAME_STR && type != CERT_OID_NAME_STR)) {
      throwCspError(E_INVALIDARG);
    }
    std::size_t errorAt = 0;
    // On failure errorAt is the offset in pszX500 where encoding stopped, handed back as a pointer
    // into the caller's string.
    const auto der = encodeX500(pszX500, (dwStrType & CERT_NAME_STR_REVERSE_FLAG) != 0, &errorAt);
    if (!der) {
      if (ppszError != nullptr) *ppszError = pszX500 + errorAt;
      throwCspError(CRYPT_E_INVALID_X500_STRING);
    }
    // copyOut answers a size query or a short buffer with the needed length.
    copyOut(*der, pbEncoded, pcbEncoded);
  });
}

}  // extern "C"
