#pragma once
// The objects behind the provider's handles. Integer handles are numbers
// from one process-wide counter, never addresses, so a stale or foreign
// handle is refused instead of followed.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/certificate.h"
#include "core/gost.h"
#include "core/openssl_ptr.h"
#include "zandrix/cryptoapi.h"

namespace zxcsp {

// Copies `value` out through a CryptoAPI length in/out pair (see the
// header's conventions); throws CspError{ERROR_MORE_DATA} when `out` is too
// small.
void copyOut(const std::string& value, BYTE* out, DWORD* length);

// A verification context, or the provider of one certificate's key
// container (then `containerPath` is set).
struct Provider {
  DWORD type = PROV_GOST_2001_DH;
  std::string containerPath;
  EvpPkey privateKey;  // once opened with the PIN
};

struct HashObject {
  explicit HashObject(gost::Digest which) : hash(which) {}
  std::shared_ptr<Provider> provider;
  gost::Hash hash;
  bool started = false;  // data hashed, parameters fixed
};

struct PublicKey {
  EvpPkey key;
};

// A certificate as read from a store.
struct StoreEntry {
  Certificate certificate;
  std::string simpleSubject;  // folded case, for subject text searches
  std::string containerPath;  // empty without a key
};

struct Store {
  std::vector<std::shared_ptr<const StoreEntry>> entries;
};

// A handle value never used before, of any kind.
ULONG_PTR newHandleValue();

template <class T>
class HandleTable {
 public:
  ULONG_PTR add(std::shared_ptr<T> object) {
    const ULONG_PTR handle = newHandleValue();
    std::lock_guard lock(mutex_);
    objects_.emplace(handle, std::move(object));
    return handle;
  }
  std::shared_ptr<T> find(ULONG_PTR handle) {
    std::lock_guard lock(mutex_);
    const auto it = objects_.find(handle);
    return it == objects_.end() ? nullptr : it->second;
  }
  bool remove(ULONG_PTR handle) {
    std::lock_guard lock(mutex_);
    return objects_.erase(handle) == 1;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<ULONG_PTR, std::shared_ptr<T>> objects_;
};

HandleTable<Provider>& providers();
// The object of a live handle; throws NTE_BAD_UID, NTE_BAD_HASH or
// NTE_BAD_KEY for a handle that is not one.
std::shared_ptr<Provider> findProvider(HCRYPTPROV handle);
std::shared_ptr<HashObject> findHash(HCRYPTHASH handle);
std::shared_ptr<PublicKey> findPublicKey(HCRYPTKEY handle);
// The key container file of a certificate's provider; throws NTE_BAD_KEYSET
// for a verification context or a container that is gone.
std::string readContainer(const Provider& provider);
HandleTable<HashObject>& hashes();
HandleTable<PublicKey>& publicKeys();
HandleTable<Store>& stores();

// A certificate context: CERT_CONTEXT and CERT_INFO over storage of its own,
// so it outlives its store.
struct CertContext {
  CERT_CONTEXT context{};
  CERT_INFO info{};
  std::shared_ptr<const StoreEntry> entry;
  std::size_t position = 0;  // in the store it was found in
  std::string serialLittleEndian;
  std::string signatureOid, keyOid;
};

// Makes a context of `entry`, found at `position` of `store`.
PCCERT_CONTEXT newCertContext(std::shared_ptr<const StoreEntry> entry, std::size_t position,
                              HCERTSTORE store);
// nullptr when `context` is not one of ours that is still alive.
std::shared_ptr<CertContext> findCertContext(PCCERT_CONTEXT context);
bool freeCertContext(PCCERT_CONTEXT context);

}  // namespace zxcsp
