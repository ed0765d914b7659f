/*
 * Owners that release the provider's handles when a test scope ends. Owned holds a handle that
 * starts at 0; out() lets a Crypt* call write a new handle into it, and the destructor calls
 * Release only for a non-zero handle. Store and Context are unique_ptrs whose deleters close a
 * store with the force flag or free a certificate context. openStore and findByThumbprint hand
 * back those owners.
 */
#pragma once
// Owners for the provider's handles in tests.
#include <memory>

#include "zandrix/cryptoapi.h"

namespace csptest {

template <class H, BOOL (*Release)(H)>
class Owned {
 public:
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (h_ != 0) Release(h_);
  }
  H get() const { return h_; }
  // The held handle is not released before the slot is handed out, so out() belongs on an owner
  // that is still empty.
  H* out() { return &h_; }

 private:
  H h_ = 0;
};

inline BOOL releaseProvider(HCRYPTPROV p) { return CryptReleaseContext(p, 0); }
inline BOOL closeStore(HCERTSTORE s) { return CertCloseStore(s, CERT_CLOSE_STORE_FORCE_FLAG); }

using Prov = Owned<HCRYPTPROV, releaseProvider>;
using Hash = Owned<HCRYPTHASH, CryptDestroyHash>;
using Key = Owned<HCRYPTKEY, CryptDestroyKey>;
struct StoreCloser {
  void operator()(void* s) const { closeStore(s); }
};
using Store = std::unique_ptr<void, StoreCloser>;
struct ContextFreer {
  void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); }
};
using Context = std::unique_ptr<const CERT_CONTEXT, ContextFreer>;

// Opens the current user's system store of that name, with any extra flags ORed in.
inline Store openStore(const wchar_t* name, DWORD extraFlags = 0) {
  return Store{CertOpenStore(CERT_STORE_PROV_SYSTEM, 0, 0,
                             CERT_SYSTEM_STORE_CURRENT_USER | extraFlags, name)};
}

// thumbprint holds the raw SHA-1 bytes, not hex. The Context is empty when the store has no match.
inline Context findByThumbprint(HCERTSTORE store, const std::string& thumbprint) {
  CRYPT_HASH_BLOB blob{static_cast<DWORD>(thumbprint.size()),
                       reinterpret_cast<BYTE*>(const_cast<char*>(thumbprint.data()))};
  return Context{CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                            CERT_FIND_SHA1_HASH, &blob, nullptr)};
}

}  // namespace csptest
