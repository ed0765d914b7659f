/*
 * Holds process-wide registries of CryptoAPI objects and builds certificate contexts. Each object
 * kind lives in its own lazily created static HandleTable, and handle values come from one shared
 * atomic counter. Certificate contexts are owned by a mutex-guarded map keyed by the address
 * returned to callers. newCertContext adds an entry, findCertContext looks one up by that address,
 * and freeCertContext drops it. copyOut implements the size-query-then-copy convention the getter
 * functions use.
 */
#include "api/objects.h"

#include <openssl/objects.h>

#include <algorithm>
#include <atomic>

#include "base/byte_order.h"
#include "core/error.h"

namespace zxcsp {

// The full size is always stored first, so a null out is a pure size query, and a too-small buffer
// throws ERROR_MORE_DATA with the needed size already stored.
void copyOut(const std::string& value, BYTE* out, DWORD* length) {
  if (length == nullptr) throwCspError(ERROR_INVALID_PARAMETER);
  const DWORD available = *length;
  *length = static_cast<DWORD>(value.size());
  if (out == nullptr) return;
  if (available < value.size()) throwCspError(ERROR_MORE_DATA);
  std::copy(value.begin(), value.end(), out);
}

ULONG_PTR newHandleValue() {
  // One counter for every table keeps handle values distinct across object kinds; values start at
  // 0x5A00 rather than 0.
  static std::atomic<ULONG_PTR> next{0x5A00};
  return next.fetch_add(1);
}

HandleTable<Provider>& providers() {
  // Function-local statics are built on first use, and their initialisation is thread-safe.
  static HandleTable<Provider> table;
  return table;
}

HandleTable<HashObject>& hashes() {
  static HandleTable<HashObject> table;
  return table;
}

HandleTable<PublicKey>& publicKeys() {
  static HandleTable<PublicKey> table;
  return table;
}

HandleTable<Store>& stores() {
  static HandleTable<Store> table;
  return table;
}

namespace {

struct CertContexts {
  std::mutex mutex;
  std::unordered_map<const CERT_CONTEXT*, std::shared_ptr<CertContext>> live;
};

CertContexts& certContexts() {
  static CertContexts contexts;
  return contexts;
}

// Casts away const for the C structures; the bytes belong to the source string and stay valid only
// while that string is unchanged.
BYTE* bytes(const std::string& s) { return reinterpret_cast<BYTE*>(const_cast<char*>(s.data())); }

CRYPT_INTEGER_BLOB blob(const std::string& s) {
  return CRYPT_INTEGER_BLOB{static_cast<DWORD>(s.size()), bytes(s)};
}

// Shifts Unix seconds by 11644473600 to the FILETIME epoch and scales by ten million; Unix 0 gives
// 116444736000000000 ticks, split into low and high DWORDs.
FILETIME fileTime(std::int64_t unixSeconds) {
  // 100-nanosecond intervals since 1601-01-01.
  const auto ticks = static_cast<std::uint64_t>(unixSeconds + 11644473600LL) * 10000000ULL;
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace

PCCERT_CONTEXT newCertContext(std::shared_ptr<const StoreEntry> entry, std::size_t position,
                              HCERTSTORE store) {
  // The context lives behind a shared_ptr, so the CERT_CONTEXT address stays fixed while the map
  // owns it.
  auto owned = std::make_shared<CertContext>();
  CertContext& c = *owned;
  c.entry = std::move(entry);
  c.position = position;
  const Certificate& cert = c.entry->certificate;
  // CERT_INFO takes the serial in little-endian order, so a reversed copy is kept inside the
  // context for the blob to point at.
  c.serialLittleEndian = zx::reverseBytes(cert.serial);
  // The OIDs are copied into the context so pszObjId points at memory the context owns.
  c.signatureOid = cert.signatureAlgorithm;
  c.keyOid = cert.keyAlgorithm;

  c.info.dwVersion = static_cast<DWORD>(cert.version);
  c.info.SerialNumber = blob(c.serialLittleEndian);
  c.info.SignatureAlgorithm.pszObjId = c.signatureOid.data();
  c.info.SignatureAlgorithm.Parameters = blob(cert.signatureParameters);
  // The issuer, subject, key and DER blobs point straight into the entry's certificate, which the
  // context keeps alive through c.entry.
  c.info.Issuer = blob(cert.issuer);
  c.info.NotBefore = fileTime(cert.notBefore);
  c.info.NotAfter = fileTime(cert.notAfter);
  c.info.Subject = blob(cert.subject);
  c.info.SubjectPublicKeyInfo.Algorithm.pszObjId = c.keyOid.data();
  c.info.SubjectPublicKeyInfo.Algorithm.Parameters = blob(cert.keyParameters);
  c.info.SubjectPublicKeyInfo.PublicKey =
      CRYPT_BIT_BLOB{static_cast<DWORD>(cert.publicKey.size()), bytes(cert.publicKey),
                     static_cast<DWORD>(cert.publicKeyUnusedBits)};

  c.context.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  c.context.pbCertEncoded = bytes(cert.der);
  c.context.cbCertEncoded = static_cast<DWORD>(cert.der.size());
  // pCertInfo points into the same object, which works because the object never moves and is
  // reached only through owned.
  c.context.pCertInfo = &c.info;
  c.context.hCertStore = store;

  PCCERT_CONTEXT result = &c.context;
  auto& contexts = certContexts();
  std::lock_guard lock(contexts.mutex);
  // Registered under the returned address, the key that findCertContext and freeCertContext use.
  contexts.live.emplace(result, std::move(owned));
  return result;
}

std::shared_ptr<CertContext> findCertContext(PCCERT_CONTEXT context) {
  auto& contexts = certContexts();
  std::lock_guard lock(contexts.mutex);
  const auto it = contexts.live.find(context);
  return it == contexts.live.end() ? nullptr : it->second;
}

bool freeCertContext(PCCERT_CONTEXT context) {
  auto& contexts = certContexts();
  std::lock_guard lock(contexts.mutex);
  // Returns false for an address not made by newCertContext or already freed; the context itself
  // goes away once no shared_ptr from findCertContext still holds it.
  return contexts.live.erase(context) == 1;
}

}  // namespace zxcsp
