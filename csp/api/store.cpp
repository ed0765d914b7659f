// Certificate stores: CertOpenStore, CertCloseStore,
// CertFreeCertificateContext.
#include <string>

#include "api/guard.h"
#include "api/objects.h"
#include "core/store_files.h"
#include "core/x500_name.h"

namespace {
// The location bits of dwFlags; only these are compared, so other bits such as
// CERT_STORE_OPEN_EXISTING_FLAG may be set alongside.
constexpr DWORD kStoreLocationMask = 0x00FF0000;
}

using namespace zxcsp;

extern "C" {

// Only the system store provider at the current-user location is served; the provider argument is
// compared by pointer value, and pvPara is read as a wide store name.
HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD, HCRYPTPROV_LEGACY, DWORD dwFlags,
                         const void* pvPara) {
  return guarded<HCERTSTORE>(nullptr, [&] {
    if (lpszStoreProvider != CERT_STORE_PROV_SYSTEM || pvPara == nullptr ||
        (dwFlags & kStoreLocationMask) != CERT_SYSTEM_STORE_CURRENT_USER) {
      throwCspError(E_INVALIDARG);
    }
    const std::string dir = storeDirectory(static_cast<LPCWSTR>(pvPara));
    // Without the flag, a missing directory is not an error and gives an empty store.
    if ((dwFlags & CERT_STORE_OPEN_EXISTING_FLAG) && !directoryExists(dir)) {
      throwCspError(ERROR_FILE_NOT_FOUND);
    }
    // A store that does not exist yet opens empty; nothing is made on disk.
    auto store = std::make_shared<Store>();
    // The store's certificates are read once here; files added or removed later are not seen
    // through this handle.
    for (auto& stored : readStore(dir)) {
      auto certificate = parseCertificate(stored.der);
      if (!certificate) continue;  // a damaged file hides only itself
      auto entry = std::make_shared<StoreEntry>();
      // Must run before the next line, which moves the certificate out of `certificate`.
      entry->simpleSubject = foldCase(simpleNameText(certificate->subject));
      entry->certificate = std::move(*certificate);
      // Only certificates stored with a key get a container path; the rest keep it empty, which
      // CryptAcquireCertificatePrivateKey reports as CRYPT_E_NO_KEY_PROPERTY.
      if (stored.hasKey) entry->containerPath = keyPath(dir, stored.thumbprintHex);
      store->entries.push_back(std::move(entry));
    }
    // The handle is the table's number cast to the pointer type, not an address.
    return reinterpret_cast<HCERTSTORE>(stores().add(std::move(store)));
  });
}

BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD) {
  return guardedBool([&] {
    // Closing a null store succeeds and does nothing.
    if (hCertStore == nullptr) return;
    // Contexts found in the store hold shared_ptrs to their entries, so they stay usable after
    // this.
    if (!stores().remove(reinterpret_cast<ULONG_PTR>(hCertStore))) throwCspError(E_INVALIDARG);
  });
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
  return guardedBool([&] {
    // A null context is accepted as a no-op; an unknown or already freed one gives E_INVALIDARG.
    if (pCertContext != nullptr && !freeCertContext(pCertContext)) throwCspError(E_INVALIDARG);
  });
}

}  // extern "C"
