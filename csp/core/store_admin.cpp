/*
 * Carries out the tool's store operations on top of the store files, the key containers and the
 * GOST engine. The public functions check their input first, then reach the disk through
 * addToStore or the store-file calls. They convert the CspError and std::system_error thrown below
 * into AdminError texts. Import and generation both end in addToStore, which writes the key
 * container before the certificate, and most operations hold an ErrorQueueDrain.
 */
#include "core/store_admin.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "base/hex.h"
#include "core/certificate.h"
#include "core/error.h"
#include "core/gost.h"
#include "core/key_container.h"
#include "core/openssl_ptr.h"
#include "core/store_files.h"
#include "core/x500_name.h"

namespace zxcsp::admin {

namespace {

std::string quotedName(const std::string& store) { return "\"" + store + "\""; }

// mbstowcs is called twice. With a null buffer it only counts the wide characters, not the
// terminator, and the second call fills a string of exactly that size.
std::wstring wideName(const std::string& store) {
  const std::size_t n = std::mbstowcs(nullptr, store.c_str(), 0);
  if (n == static_cast<std::size_t>(-1)) {
    throw AdminError("store name " + quotedName(store) +
                     " cannot be converted to wide characters in the current locale");
  }
  std::wstring wide(n, L'\0');
  std::mbstowcs(wide.data(), store.c_str(), n);
  return wide;
}

std::string directoryOf(const std::string& store) {
  try {
    return storeDirectory(wideName(store));
  } catch (const CspError& e) {
    // storeDirectory throws ERROR_INVALID_NAME for a bad name; any other CspError code is reported
    // as a missing home directory.
    if (e.code == ERROR_INVALID_NAME) {
      throw AdminError("store name " + quotedName(store) + " is empty or too long");
    }
    throw AdminError("no home directory for the current user");
  }
}

std::string existingStore(const std::string& store) {
  std::string dir = directoryOf(store);
  if (!directoryExists(dir)) throw AdminError("store " + quotedName(store) + " does not exist");
  return dir;
}

// Upper case is returned because the stored file names use upper-case digits, so both letter cases
// find the same certificate.
std::string thumbprintHex(const std::string& text) {
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const bool valid = upper.size() == 40 && std::all_of(upper.begin(), upper.end(), [](char c) {
                       return std::isxdigit(static_cast<unsigned char>(c));
                     });
  if (!valid) throw AdminError("\"" + text + "\" is not a thumbprint (40 hexadecimal digits)");
  return upper;
}

void requireEngine() {
  try {
    gost::engine();
  } catch (const CspError&) {
    throw AdminError("OpenSSL's GOST engine cannot be loaded");
  }
}

// OpenSSL password callback. It copies the PIN without a terminator and returns its length, or
// returns -1 when the PIN does not fit in the size bytes OpenSSL offers.
int pinCallback(char* buf, int size, int, void* userdata) {
  const auto* pin = static_cast<const std::string*>(userdata);
  if (size < 0 || pin->size() > static_cast<std::size_t>(size)) return -1;
  std::copy(pin->begin(), pin->end(), buf);
  return static_cast<int>(pin->size());
}

// Three decodings are tried in turn, each on its own BIO because a failed read consumes input: PEM
// of any private-key form, then encrypted DER PKCS#8, then DER with no encryption. The callback
// only reads through userdata.
EvpPkey readPrivateKey(const std::string& contents, const std::string& pin) {
  auto* userdata = const_cast<std::string*>(&pin);
  Bio pem = readBio(contents);
  if (EVP_PKEY* key = PEM_read_bio_PrivateKey(pem.get(), nullptr, pinCallback, userdata)) {
    return EvpPkey{key};
  }
  Bio sealed = readBio(contents);
  if (EVP_PKEY* key = d2i_PKCS8PrivateKey_bio(sealed.get(), nullptr, pinCallback, userdata)) {
    return EvpPkey{key};
  }
  Bio plain = readBio(contents);
  return EvpPkey{d2i_PrivateKey_bio(plain.get(), nullptr)};
}

X509Cert decodeX509(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return X509Cert{d2i_X509(nullptr, &p, static_cast<long>(der.size()))};
}

// Writes the container (when there is a key) and then the certificate; a
// failure removes what was written.
void addToStore(const std::string& store, const std::string& der,
                const std::optional<std::string>& container) {
  const std::string dir = directoryOf(store);
  // The hex SHA-1 of the DER names both files: for a thumbprint T, these are T.cer and T.key in
  // the store's directory.
  const std::string thumbprint = zx::encodeHex(sha1(der));
  const std::string cert = certificatePath(dir, thumbprint);
  const std::string key = keyPath(dir, thumbprint);
  try {
    if (readFile(cert)) {
      throw AdminError("the certificate " + thumbprint + " is already in store " +
                       quotedName(store));
    }
    makeDirectories(dir);
    if (container) {
      // The container is written first. If writing the certificate then fails, the inner catch
      // removes the new container and rethrows.
      writeFileAtomic(key, *container);
    } else {
      // Without this, a certificate imported without a key could be listed as having one, taken
      // from an older container of the same thumbprint.
      removeFile(key);  // left over from an interrupted removal
    }
    try {
      writeFileAtomic(cert, der);
    } catch (...) {
      if (container) removeFile(key);
      throw;
    }
  } catch (const std::system_error& e) {
    throw AdminError(std::string("cannot write the store: ") + e.what());
  }
}

std::string pemOf(const std::string& der) {
  X509Cert x509 = decodeX509(der);
  Bio out{BIO_new(BIO_s_mem())};
  if (!x509 || !out || !PEM_write_bio_X509(out.get(), x509.get())) {
    throw AdminError("the stored certificate is damaged");
  }
  return bioContents(out.get());
}

bool addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  // In the context the certificate is both its own issuer and its own subject. The "hash" subject
  // key identifier needs this to read the public key.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509Extension ext{X509V3_EXT_conf_nid(nullptr, &ctx, nid, value)};
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

std::string selfSigned(EVP_PKEY* key, const std::string& nameDer) {
  const auto* p = reinterpret_cast<const unsigned char*>(nameDer.data());
  X509Name name{d2i_X509_NAME(nullptr, &p, static_cast<long>(nameDer.size()))};
  X509Cert cert{X509_new()};
  unsigned char serial[16];
  if (!name || !cert || RAND_bytes(serial, sizeof serial) != 1) {
    throw AdminError("cannot make the certificate");
  }
  // Example: a first byte of 0xFF becomes 0x7F and 0x00 becomes 0x40. The byte thus always lies in
  // 0x40..0x7F, and the serial encodes as 16 bytes with no sign or padding byte.
  serial[0] &= 0x7F;  // positive
  serial[0] |= 0x40;  // and of full length
  BigNum bn{BN_bin2bn(serial, sizeof serial, nullptr)};
  const auto kind = gost::keyKind(key);
  const EVP_MD* md = kind ? gost::digest(gost::digestOf(*kind)) : nullptr;
  // 3650 days of 86400 seconds, 315360000 seconds, with no leap days.
  constexpr long kTenYears = 10L * 365 * 24 * 3600;
  // The && chain stops at the first failing step. The public key is set before the extensions
  // because the "hash" key identifier is computed from it. Signing comes last so that it covers
  // every field.
  const bool ok =
      bn && md && X509_set_version(cert.get(), X509_VERSION_3) &&
      BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())) &&
      X509_set_issuer_name(cert.get(), name.get()) &&
      X509_set_subject_name(cert.get(), name.get()) &&
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) &&
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), kTenYears) &&
      X509_set_pubkey(cert.get(), key) &&
      addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
      addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,nonRepudiation") &&
      addExtension(cert.get(), NID_subject_key_identifier, "hash") &&
      X509_sign(cert.get(), key, md) > 0;
  std::string der = ok ? toDer(i2d_X509, static_cast<const X509*>(cert.get())) : std::string();
  if (der.empty()) throw AdminError("cannot make the certificate");
  return der;
}

// Drains OpenSSL's error queue on the way out, whatever happened.
struct ErrorQueueDrain {
  // The destructor runs on return and on every exception, so the queue is cleared on both paths.
  ~ErrorQueueDrain() { ERR_clear_error(); }
};

}  // namespace

// Only the 2012 kinds have their own names; r3410_2001 and any value outside the enum fall through
// to "gost2001".
const char* algorithmName(gost::KeyKind kind) {
  switch (kind) {
    case gost::KeyKind::r3410_2012_256:
      return "gost2012-256";
    case gost::KeyKind::r3410_2012_512:
      return "gost2012-512";
    case gost::KeyKind::r3410_2001:
      break;
  }
  return "gost2001";
}

std::optional<gost::KeyKind> algorithmByName(const std::string& name) {
  // The reverse lookup goes through algorithmName, so the two directions cannot disagree; an
  // unknown name matches no kind.
  for (auto kind :
       {gost::KeyKind::r3410_2001, gost::KeyKind::r3410_2012_256, gost::KeyKind::r3410_2012_512}) {
    if (name == algorithmName(kind)) return kind;
  }
  return std::nullopt;
}

std::string importCertificate(const std::string& store, const std::string& certificate,
                              const std::optional<std::string>& key, const std::string& pin) {
  ErrorQueueDrain drain;
  requireEngine();
  const auto der = certificateDer(certificate);
  if (!der) throw AdminError("the certificate file holds no certificate in PEM or DER");
  std::optional<std::string> container;
  if (key) {
    // The same PIN unlocks the key file and then seals the new container.
    EvpPkey privateKey = readPrivateKey(*key, pin);
    if (!privateKey) {
      throw AdminError("the key file holds no private key that this PIN opens");
    }
    if (!gost::keyKind(privateKey.get())) {
      throw AdminError("the key is not a GOST R 34.10-2001 key, nor a GOST R 34.10-2012 one");
    }
    X509Cert x509 = decodeX509(*der);
    // The certificate is decoded again only for this check. X509_check_private_key returns 1 when
    // the certificate's public key matches the private key.
    if (!x509 || X509_check_private_key(x509.get(), privateKey.get()) != 1) {
      throw AdminError("the key does not match the certificate");
    }
    try {
      container = sealKey(privateKey.get(), pin);
    } catch (const CspError&) {
      throw AdminError("cannot make the key container");
    }
  }
  addToStore(store, *der, container);
  return zx::encodeHex(sha1(*der));
}

std::vector<Entry> listStore(const std::string& store, std::vector<std::string>& unreadable) {
  ErrorQueueDrain drain;
  const std::string dir = existingStore(store);
  std::vector<Entry> entries;
  try {
    // readStore adds the files it cannot read to unreadable, and files that do not parse as
    // certificates are added here, so one bad file never hides the others.
    for (const auto& stored : readStore(dir, &unreadable)) {
      const auto cert = parseCertificate(stored.der);
      if (!cert) {
        unreadable.push_back(certificatePath(dir, stored.thumbprintHex) + ": not a certificate");
        continue;
      }
      const std::string serial = significantSerial(cert->serial);
      const auto kind = gost::keyKindOfOid(cert->keyAlgorithm);
      // A serial whose significant part is empty is shown as "00". A key OID without a genkey name
      // is shown as it stands.
      entries.push_back({stored.thumbprintHex, serial.empty() ? "00" : zx::encodeHex(serial),
                         x500Text(cert->issuer), x500Text(cert->subject), stored.hasKey,
                         kind ? algorithmName(*kind) : cert->keyAlgorithm});
    }
  } catch (const std::system_error& e) {
    throw AdminError(std::string("cannot read the store: ") + e.what());
  }
  return entries;
}

std::string exportCertificate(const std::string& store, const std::string& thumbprint) {
  ErrorQueueDrain drain;
  const std::string hex = thumbprintHex(thumbprint);
  const std::string dir = existingStore(store);
  std::optional<std::string> der;
  try {
    der = readFile(certificatePath(dir, hex));
  } catch (const std::system_error& e) {
    throw AdminError(std::string("cannot read the store: ") + e.what());
  }
  // readFile gives nullopt only for an absent file, so this error means the certificate is not in
  // the store; other read failures were reported above.
  if (!der) throw AdminError("no certificate " + hex + " in store " + quotedName(store));
  return pemOf(*der);
}

void removeCertificate(const std::string& store, const std::string& thumbprint) {
  const std::string hex = thumbprintHex(thumbprint);
  const std::string dir = existingStore(store);
  try {
    // The certificate goes first: a key container without its certificate
    // is never used, and the next import of that certificate replaces it.
    if (!removeFile(certificatePath(dir, hex))) {
      throw AdminError("no certificate " + hex + " in store " + quotedName(store));
    }
    // A missing container is not an error here. removeFile then returns false, and a certificate
    // without a key is removed just the same.
    removeFile(keyPath(dir, hex));
  } catch (const std::system_error& e) {
    throw AdminError(std::string("cannot change the store: ") + e.what());
  }
}

std::string generateKey(const std::string& store, const std::string& subject,
                        const std::string& pin, gost::KeyKind kind) {
  ErrorQueueDrain drain;
  requireEngine();
  std::size_t errorAt = 0;
  // On failure, errorAt marks where encoding stopped, and the message quotes the subject from that
  // point on.
  const auto name = encodeX500(subject, false, &errorAt);
  if (!name) {
    throw AdminError("the subject is not an X.500 name such as \"CN=Name, O=Org, C=RU\" (at \"" +
                     subject.substr(errorAt) + "\")");
  }
  // The directory is discarded. The call only throws, on a bad store name or a missing home,
  // before the slow key generation starts.
  directoryOf(store);  // a bad store name is refused before the work
  try {
    EvpPkey key = gost::generateKey(kind);
    const std::string der = selfSigned(key.get(), *name);
    addToStore(store, der, sealKey(key.get(), pin));
    return zx::encodeHex(sha1(der));
  } catch (const CspError&) {
    throw AdminError("cannot make the key pair");
  }
}

}  // namespace zxcsp::admin
