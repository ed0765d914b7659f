// Provider contexts: CryptAcquireContextA, CryptReleaseContext,
// CryptSetProvParam, CryptAcquireCertificatePrivateKey.
#include "api/algorithms.h"
#include "api/guard.h"
#include "api/objects.h"
#include "core/key_container.h"
#include "core/store_files.h"
#include "core/unlocked_keys.h"

namespace zxcsp {

// Looks the number up under the table's lock, so a released or never-issued handle comes back as
// nullptr and becomes NTE_BAD_UID; callers can use the result without a null check.
std::shared_ptr<Provider> findProvider(HCRYPTPROV handle) {
  auto provider = providers().find(handle);
  if (!provider) throwCspError(NTE_BAD_UID);
  return provider;
}

// Both a verification context (empty path) and a file that cannot be read give NTE_BAD_KEYSET; the
// file is read again on each call, so nothing of the container is cached here.
std::string readContainer(const Provider& provider) {
  if (provider.containerPath.empty()) throwCspError(NTE_BAD_KEYSET);
  auto container = readFile(provider.containerPath);
  if (!container) throwCspError(NTE_BAD_KEYSET);
  return *container;
}

}  // namespace zxcsp

using namespace zxcsp;

extern "C" {

// Only verification contexts are made here, with no container; CRYPT_SILENT is accepted but
// changes nothing.
BOOL CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR, DWORD dwProvType,
                          DWORD dwFlags) {
  return guardedBool([&] {
    if (phProv == nullptr) throwCspError(ERROR_INVALID_PARAMETER);
    if (!knownProviderType(dwProvType)) throwCspError(NTE_BAD_PROV_TYPE);
    if (dwFlags & ~(CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) throwCspError(NTE_BAD_FLAGS);
    // Key containers are reached through their certificates only.
    if (!(dwFlags & CRYPT_VERIFYCONTEXT) || (szContainer != nullptr && *szContainer != '\0')) {
      throwCspError(NTE_BAD_KEYSET);
    }
    // Loading the engine before any handle exists makes a missing engine fail the acquire with
    // NTE_PROVIDER_DLL_FAIL rather than a later call.
    gost::engine();
    auto provider = std::make_shared<Provider>();
    provider->type = dwProvType;
    *phProv = providers().add(std::move(provider));
  });
}

// Only the table's reference is dropped; a hash object made with this provider keeps its own
// shared_ptr, so the Provider lives until that object is gone too.
BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
  return guardedBool([&] {
    if (dwFlags != 0) throwCspError(NTE_BAD_FLAGS);
    if (!providers().remove(hProv)) throwCspError(NTE_BAD_UID);
  });
}

// Both PIN parameters are handled alike: the container is opened now and the key kept in
// privateKey, which signing then uses instead of opening the container with an empty PIN.
BOOL CryptSetProvParam(HCRYPTPROV hProv, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
  return guardedBool([&] {
    auto provider = findProvider(hProv);
    if (dwParam != PP_KEYEXCHANGE_PIN && dwParam != PP_SIGNATURE_PIN) throwCspError(NTE_BAD_TYPE);
    if (dwFlags != 0) throwCspError(NTE_BAD_FLAGS);
    if (pbData == nullptr) throwCspError(ERROR_INVALID_PARAMETER);
    // pbData must end with a zero byte; the PIN is everything before the first one.
    const std::string pin(reinterpret_cast<const char*>(pbData));
    // readContainer throws NTE_BAD_KEYSET for a verification context before any PIN is tried.
    provider->privateKey = openKeyCached(readContainer(*provider), pin);
  });
}

// Each call makes a new provider over the certificate's container, even for the same certificate;
// the caller is told to free it (CryptReleaseContext), and the key spec is always AT_KEYEXCHANGE.
BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void*,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey,
                                       DWORD* pdwKeySpec, BOOL* pfCallerFreeProvOrNCryptKey) {
  return guardedBool([&] {
    (void)dwFlags;  // never asks the user anything, silent or not
    if (phCryptProvOrNCryptKey == nullptr) throwCspError(ERROR_INVALID_PARAMETER);
    auto context = findCertContext(pCert);
    if (!context) throwCspError(E_INVALIDARG);
    if (context->entry->containerPath.empty()) throwCspError(CRYPT_E_NO_KEY_PROPERTY);
    // The container's provider type follows its key: a 2012 key is not
    // served by a 2001 provider.
    const auto kind = gost::keyKindOfOid(context->entry->certificate.keyAlgorithm);
    // A key algorithm OID outside the three GOST kinds has no provider type to serve it.
    if (!kind) throwCspError(NTE_BAD_KEYSET);
    auto provider = std::make_shared<Provider>();
    provider->type = providerTypeOf(*kind);
    provider->containerPath = context->entry->containerPath;
    // The contents are discarded; the call is made only so a removed container fails now with
    // NTE_BAD_KEYSET rather than at signing.
    readContainer(*provider);  // still there
    gost::engine();
    *phCryptProvOrNCryptKey = providers().add(std::move(provider));
    if (pdwKeySpec != nullptr) *pdwKeySpec = AT_KEYEXCHANGE;
    if (pfCallerFreeProvOrNCryptKey != nullptr) *pfCallerFreeProvOrNCryptKey = TRUE;
  });
}

}  // extern "C"
