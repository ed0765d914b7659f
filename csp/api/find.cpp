// CertFindCertificateInStore: by thumbprint, by certificate id (issuer and
// serial number, or thumbprint) and by subject text.
#include <string>

#include "api/guard.h"
#include "api/objects.h"
#include "base/byte_order.h"
#include "core/x500_name.h"

namespace zxcsp {

namespace {

// An empty blob is the empty string even when its pointer is null; a non-empty blob with a null
// pointer is rejected.
std::string blobBytes(const CRYPT_INTEGER_BLOB& blob) {
  if (blob.cbData == 0) return {};
  if (blob.pbData == nullptr) throwCspError(E_INVALIDARG);
  return std::string(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
}

// Holds one find request, decoded once from pvFindPara into comparable strings, and tests store
// entries against it.
class Matcher {
 public:
  Matcher(DWORD type, const void* para) : type_(type) {
    // Every find type except CERT_FIND_ANY needs a parameter.
    if (type_ != CERT_FIND_ANY && para == nullptr) throwCspError(E_INVALIDARG);
    switch (type_) {
      case CERT_FIND_ANY:
        break;
      case CERT_FIND_SHA1_HASH:
        thumbprint_ = blobBytes(*static_cast<const CRYPT_HASH_BLOB*>(para));
        break;
      case CERT_FIND_SUBJECT_STR_A:
        // The text is case-folded once here and later matched as a substring of the entry's
        // simpleSubject.
        text_ = foldCase(static_cast<const char*>(para));
        break;
      case CERT_FIND_CERT_ID: {
        const auto& id = *static_cast<const CERT_ID*>(para);
        if (id.dwIdChoice == CERT_ID_ISSUER_SERIAL_NUMBER) {
          issuer_ = blobBytes(id.IssuerSerialNumber.Issuer);
          // CryptoAPI serial blobs are little-endian, so the bytes are reversed to big-endian
          // before significantSerial normalises them for comparison with the certificate's serial.
          serial_ =
              significantSerial(zx::reverseBytes(blobBytes(id.IssuerSerialNumber.SerialNumber)));
        } else if (id.dwIdChoice == CERT_ID_SHA1_HASH) {
          // A certificate id holding a thumbprint is handled as a plain SHA-1 hash search from
          // here on.
          type_ = CERT_FIND_SHA1_HASH;
          thumbprint_ = blobBytes(id.HashId);
        } else {
          throwCspError(E_INVALIDARG);
        }
        break;
      }
      default:
        throwCspError(E_INVALIDARG);
    }
  }

  bool matches(const StoreEntry& entry) const {
    const Certificate& c = entry.certificate;
    switch (type_) {
      case CERT_FIND_SHA1_HASH:
        return c.thumbprint == thumbprint_;
      case CERT_FIND_SUBJECT_STR_A:
        return entry.simpleSubject.find(text_) != std::string::npos;
      case CERT_FIND_CERT_ID:
        // Issuers are compared with sameName, not byte equality.
        return significantSerial(c.serial) == serial_ && sameName(c.issuer, issuer_);
      default:
        return true;
    }
  }

 private:
  DWORD type_;
  std::string thumbprint_, text_, issuer_, serial_;
};

}  // namespace

}  // namespace zxcsp

using namespace zxcsp;

extern "C" {

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD, DWORD, DWORD dwFindType,
                                          const void* pvFindPara, PCCERT_CONTEXT pPrevCertContext) {
  return guarded<PCCERT_CONTEXT>(nullptr, [&]() -> PCCERT_CONTEXT {
    // The previous context is released whatever happens, as CryptoAPI does.
    std::size_t start = 0;
    // The search resumes just after the previous context's position, so repeated calls walk every
    // match in store order.
    if (pPrevCertContext != nullptr) {
      auto previous = findCertContext(pPrevCertContext);
      if (!previous) throwCspError(E_INVALIDARG);
      start = previous->position + 1;
      // The previous context is freed before the store is even looked up, so a failing call still
      // consumes it.
      freeCertContext(pPrevCertContext);
    }
    auto store = stores().find(reinterpret_cast<ULONG_PTR>(hCertStore));
    if (!store) throwCspError(E_INVALIDARG);
    const Matcher matcher(dwFindType, pvFindPara);
    for (std::size_t i = start; i < store->entries.size(); ++i) {
      if (matcher.matches(*store->entries[i])) {
        // The new context records i, so a later call that passes it back continues from there.
        return newCertContext(store->entries[i], i, hCertStore);
      }
    }
    // Running past the last entry reports CRYPT_E_NOT_FOUND, and guarded turns that into a null
    // return.
    throwCspError(CRYPT_E_NOT_FOUND);
  });
}

}  // extern "C"
