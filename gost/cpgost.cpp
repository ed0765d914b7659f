/*
 * Computes GOST digests, signatures and verdicts through the CryptoAPI-style provider interface.
 * Each public operation clears its outputs and runs its steps inside a try block. A failing step
 * calls HandleError, which throws BackendError; the catch copies what() into `error` and returns
 * -1. The handle owners release providers, hashes, keys, stores and certificates on every path,
 * including a throw. Sign and Verify open a current-user system store, find the certificate by
 * selector, and take the provider type and hash algorithm from that certificate's key, while Hash
 * takes them from the requested DigestAlgorithm.
 */
#include "gost/cpgost.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "base/byte_order.h"
#include "base/free.h"
#include "base/hex.h"
#include "zandrix/cryptoapi.h"

namespace cpgost {

namespace {

// Certificate searches match certificates recorded in either encoding type.
constexpr DWORD kSearchEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// Set as HP_OID only on GOST R 34.11-94 hashes in Hash, passed as the OID string itself.
constexpr const char kHashParameters[] = "1.2.643.2.2.30.1";

// Owner of one integer CryptoAPI handle, released with Release.
template <class H, auto Release>
class Handle {
 public:
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // Zero means empty, so a handle whose acquisition failed is never released.
  ~Handle() {
    if (handle_ != 0) Release(handle_);
  }
  H get() const { return handle_; }
  // Gives an acquiring call the address to write into; the destructor then releases whatever it
  // wrote.
  H* out() { return &handle_; }

 private:
  H handle_ = 0;
};

void releaseProvider(HCRYPTPROV provider) { CryptReleaseContext(provider, 0); }
// The force flag closes the store even if contexts from it remain. In Sign and Verify the
// certificate is declared after the store, so the certificate is freed first.
void closeStore(HCERTSTORE store) { CertCloseStore(store, CERT_CLOSE_STORE_FORCE_FLAG); }

using Provider = Handle<HCRYPTPROV, releaseProvider>;
using HashObject = Handle<HCRYPTHASH, CryptDestroyHash>;
using Key = Handle<HCRYPTKEY, CryptDestroyKey>;
using Store = std::unique_ptr<void, zx::Free<closeStore>>;
using Certificate = std::unique_ptr<const CERT_CONTEXT, zx::Free<CertFreeCertificateContext>>;
using SystemText = std::unique_ptr<char, zx::Free<LocalFree>>;

// A failed step inside one operation; what() is the operation's error text.
class BackendError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Builds "<step>. <system text> (0x<code>)" from the thread's last error and
// raises it as BackendError; the operation's handler turns it into its error
// text.
[[noreturn]] void HandleError(const std::string& step) {
  // Read before FormatMessage, which may itself change the thread's last error.
  const DWORD code = GetLastError();
  LPSTR text = nullptr;
  FormatMessage(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0,
                reinterpret_cast<LPSTR>(&text), 0, nullptr);
  // Frees the system buffer with LocalFree once the message has been copied, including when the
  // throw leaves the function.
  const SystemText owned{text};
  throw BackendError(step + ". " + (text != nullptr ? text : "") + " (0x" +
                     zx::lowerHexNumber(code) + ")");
}

// Pairs of hexadecimal digits (either case) give a byte, any other pair
// "?"; unlike the codec's fromHex, an odd last character gives one more "?".
std::string fromHex(const std::string& text) { return zx::decodeHexMarkingOddLast(text); }

// The CryptoAPI blob fields take a non-const BYTE pointer, so the string is passed as writable
// bytes.
BYTE* bytesOf(std::string& s) { return reinterpret_cast<BYTE*>(s.data()); }

Certificate findInStore(HCERTSTORE store, DWORD type, const void* para) {
  return Certificate{CertFindCertificateInStore(store, kSearchEncoding, 0, type, para, nullptr)};
}

// The certificate that `selector` names: a SHA-1 thumbprint, "serial|issuer",
// or subject text, tried in that order.
Certificate findCertificate(const std::string& selector, HCERTSTORE store) {
  // Forty hex characters make the 20 bytes of a SHA-1 thumbprint. A 40-character subject text that
  // is not hex decodes to "?" bytes, finds nothing and falls through to the next search.
  if (selector.size() == 40) {
    std::string thumbprint = fromHex(selector);
    CRYPT_HASH_BLOB blob{static_cast<DWORD>(thumbprint.size()), bytesOf(thumbprint)};
    if (Certificate found = findInStore(store, CERT_FIND_SHA1_HASH, &blob)) return found;
  }
  const auto bar = selector.find('|');
  // A selector starting with "|" has no serial and goes straight to the subject search. For
  // "0A1B|CN=Test" the serial bytes 0A 1B are stored as 1B 0A, and the issuer is "CN=Test".
  if (bar != std::string::npos && bar != 0) {
    // CryptoAPI integers: least significant byte first.
    std::string serial = zx::reverseBytes(fromHex(selector.substr(0, bar)));
    const std::string issuer = selector.substr(bar + 1);
    DWORD length = 0;
    // The first call, with no buffer, only reports the encoded size; the second fills the buffer
    // and rewrites `length`, which is then used for the issuer blob.
    if (!CertStrToNameA(X509_ASN_ENCODING, issuer.c_str(), CERT_X500_NAME_STR, nullptr, nullptr,
                        &length, nullptr)) {
      HandleError("CertStrToName");
    }
    std::string encoded(length, '\0');
    if (!CertStrToNameA(X509_ASN_ENCODING, issuer.c_str(), CERT_X500_NAME_STR, nullptr,
                        bytesOf(encoded), &length, nullptr)) {
      HandleError("CertStrToName");
    }
    CERT_ID id{};
    id.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
    id.IssuerSerialNumber.Issuer = {length, bytesOf(encoded)};
    id.IssuerSerialNumber.SerialNumber = {static_cast<DWORD>(serial.size()), bytesOf(serial)};
    if (Certificate found = findInStore(store, CERT_FIND_CERT_ID, &id)) return found;
  }
  // Returns null when no subject matches either; each caller turns that into its own error text.
  return findInStore(store, CERT_FIND_SUBJECT_STR_A, selector.c_str());
}

Store openStore(const std::string& name) {
  // With no destination, mbstowcs counts wide characters without the terminator under the current
  // locale. It returns -1 on an invalid multibyte sequence, which is reported as
  // ERROR_INVALID_NAME.
  const std::size_t length = std::mbstowcs(nullptr, name.c_str(), 0);
  if (length == static_cast<std::size_t>(-1)) {
    SetLastError(ERROR_INVALID_NAME);
    HandleError("CertOpenStore");
  }
  std::wstring wide(length, L'\0');
  // The limit of length + 1 lets the terminator land in the wide string's own terminating slot.
  std::mbstowcs(wide.data(), name.c_str(), length + 1);
  Store store{
      CertOpenStore(CERT_STORE_PROV_SYSTEM, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, wide.c_str())};
  if (!store) HandleError("CertOpenStore");
  return store;
}

// The provider type and hash algorithm of one GOST generation.
struct Algorithms {
  DWORD providerType;
  ALG_ID hash;
};
constexpr Algorithms kGost2001{PROV_GOST_2001_DH, CALG_GR3411};
constexpr Algorithms kGost2012_256{PROV_GOST_2012_256, CALG_GR3411_2012_256};
constexpr Algorithms kGost2012_512{PROV_GOST_2012_512, CALG_GR3411_2012_512};

// With no default case, gostr3411_94 and any value outside the enumerators both fall through to
// the 2001 set.
Algorithms algorithmsFor(DigestAlgorithm digest) {
  switch (digest) {
    case DigestAlgorithm::gostr3411_2012_256:
      return kGost2012_256;
    case DigestAlgorithm::gostr3411_2012_512:
      return kGost2012_512;
    case DigestAlgorithm::gostr3411_94:
      break;
  }
  return kGost2001;
}

// A certificate's key decides: GOST R 34.10-2012 keys by their OIDs, and
// every other key as the 2001 keys always were.
Algorithms algorithmsFor(const CERT_CONTEXT* certificate) {
  // A missing OID reads as an empty string and so selects the 2001 set.
  const char* oid = certificate->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId;
  const std::string key = oid != nullptr ? oid : "";
  if (key == "1.2.643.7.1.1.1.1") return kGost2012_256;
  if (key == "1.2.643.7.1.1.1.2") return kGost2012_512;
  return kGost2001;
}

// A verify context has no key container; it suffices for hashing and for checking against an
// imported public key.
void acquireVerifyContext(Provider& provider, const Algorithms& algorithms) {
  if (!CryptAcquireContextA(provider.out(), nullptr, nullptr, algorithms.providerType,
                            CRYPT_VERIFYCONTEXT)) {
    HandleError("CryptAcquireContext");
  }
}

void createHash(const Provider& provider, HashObject& hash, const Algorithms& algorithms) {
  if (!CryptCreateHash(provider.get(), algorithms.hash, 0, 0, hash.out())) {
    HandleError("CryptCreateHash");
  }
}

void hashData(const HashObject& hash, const std::string& data) {
  // One call for anything a DWORD can count.
  std::size_t done = 0;
  // The do-while runs once even for empty data. Each call takes at most UINT32_MAX bytes: 5 GiB
  // (5368709120 bytes) goes in as 4294967295 and then 1073741825.
  do {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, UINT32_MAX));
    if (!CryptHashData(hash.get(), reinterpret_cast<const BYTE*>(data.data() + done), chunk, 0)) {
      HandleError("CryptHashData");
    }
    done += chunk;
  } while (done < data.size());
}

}  // namespace

int Hash(const std::string& data, std::string& digest, std::string& error,
         DigestAlgorithm algorithm) {
  digest.clear();
  error.clear();
  try {
    const Algorithms algorithms = algorithmsFor(algorithm);
    Provider provider;
    acquireVerifyContext(provider, algorithms);
    HashObject hash;
    createHash(provider, hash, algorithms);
    // GOST R 34.11-2012 has no parameter sets.
    if (algorithm == DigestAlgorithm::gostr3411_94 &&
        !CryptSetHashParam(hash.get(), HP_OID, reinterpret_cast<const BYTE*>(kHashParameters), 0)) {
      HandleError("CryptSetHashParam");
    }
    hashData(hash, data);
    BYTE value[128];
    // `length` goes in as the buffer's capacity and comes out as the digest size, for example 32
    // bytes for a 256-bit digest and 64 for a 512-bit one.
    DWORD length = sizeof value;
    if (!CryptGetHashParam(hash.get(), HP_HASHVAL, value, &length, 0)) {
      HandleError("CryptGetHashParam");
    }
    digest.assign(reinterpret_cast<const char*>(value), length);
    return 0;
  } catch (const std::exception& e) {
    error = e.what();
  }
  digest.clear();
  return -1;
}

int Sign(const std::string& store, const std::string& cert, const std::string& password,
         const std::string& data, std::string& signature, std::string& error) {
  signature.clear();
  error.clear();
  try {
    // An empty selector is refused before any store is opened, with this step text as the message.
    if (cert.empty()) HandleError("Cert parameter is empty");
    Store certStore = openStore(store);
    Certificate certificate = findCertificate(cert, certStore.get());
    if (!certificate) HandleError("Sign: CertFindCertificateInStore");
    Provider provider;
    DWORD keySpec = 0;
    // The silent flag makes the provider fail rather than show any user interface.
    if (!CryptAcquireCertificatePrivateKey(certificate.get(), CRYPT_ACQUIRE_SILENT_FLAG, nullptr,
                                           provider.out(), &keySpec, nullptr)) {
      HandleError("CryptAcquireCertificatePrivateKey");
    }
    // The PIN is set on the acquired provider before hashing and signing; c_str means it ends at
    // its first NUL byte.
    if (!CryptSetProvParam(provider.get(), PP_KEYEXCHANGE_PIN,
                           reinterpret_cast<const BYTE*>(password.c_str()), 0)) {
      HandleError("CryptSetProvParam");
    }
    HashObject hash;
    // The hash is created in the key's own provider so that CryptSignHash can use AT_KEYEXCHANGE,
    // and its algorithm comes from the certificate's key OID.
    createHash(provider, hash, algorithmsFor(certificate.get()));
    hashData(hash, data);
    DWORD length = 0;
    // A first call with a null buffer only asks for the signature size.
    if (!CryptSignHashA(hash.get(), AT_KEYEXCHANGE, nullptr, 0, nullptr, &length)) {
      HandleError("CryptSignHash");
    }
    // With nothrow, an allocation failure becomes this operation's own error text instead of a
    // bad_alloc message.
    std::unique_ptr<BYTE[]> buffer{new (std::nothrow) BYTE[length]};
    if (!buffer) HandleError("Out of memory");
    if (!CryptSignHashA(hash.get(), AT_KEYEXCHANGE, nullptr, 0, buffer.get(), &length)) {
      HandleError("CryptSignHash");
    }
    signature.assign(reinterpret_cast<const char*>(buffer.get()), length);
    return 0;
  } catch (const std::exception& e) {
    error = e.what();
  }
  signature.clear();
  return -1;
}

int Verify(const std::string& store, const std::string& cert, const std::string& data,
           const std::string& signature, std::string& error) {
  try {
    if (cert.empty()) HandleError("Cert parameter is empty");
    Store certStore = openStore(store);
    Certificate certificate = findCertificate(cert, certStore.get());
    if (!certificate) HandleError("Verify: CertFindCertificateInStore");
    const Algorithms algorithms = algorithmsFor(certificate.get());
    Provider provider;
    // The hash and the imported public key share one verify context of the provider type that the
    // certificate's key selects.
    acquireVerifyContext(provider, algorithms);
    HashObject hash;
    createHash(provider, hash, algorithms);
    hashData(hash, data);
    Key key;
    if (!CryptImportPublicKeyInfo(provider.get(), 0, &certificate->pCertInfo->SubjectPublicKeyInfo,
                                  key.out())) {
      HandleError("CryptImportPublicKeyInfo");
    }
    // Sizes beyond the DWORD range fail here instead of being cut by the cast, because the
    // short-circuit skips the call. A signature that does not match also ends as -1 with this
    // step's text.
    if (signature.size() > UINT32_MAX ||
        !CryptVerifySignatureA(hash.get(), reinterpret_cast<const BYTE*>(signature.data()),
                               static_cast<DWORD>(signature.size()), key.get(), nullptr, 0)) {
      HandleError("CryptVerifySignature");
    }
    return 0;
  } catch (const std::exception& e) {
    error = e.what();
  }
  return -1;
}

}  // namespace cpgost
