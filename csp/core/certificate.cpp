/*
 * Parses DER X.509 through OpenSSL into a Certificate: SHA-1 thumbprint, serial contents, dotted
 * algorithm OIDs with DER parameters, DER names, validity as Unix seconds and the public key bits.
 * parseCertificate refuses input with bytes after the certificate, and any result whose serial,
 * names or key algorithm come out empty. certificateDer accepts file contents in PEM first and
 * falls back to checking them as DER.
 */
#include "core/certificate.h"

#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <climits>
#include <ctime>

#include "core/openssl_ptr.h"

namespace zxcsp {

namespace {

// Numeric dotted form only (no_name 1); OBJ_obj2txt returns the full length even when it
// truncates, so text that needs 128 or more bytes, or a failure, gives an empty string.
std::string objectText(const ASN1_OBJECT* obj) {
  char buf[128];
  const int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
  return n > 0 && n < static_cast<int>(sizeof buf) ? std::string(buf, n) : std::string();
}

// Gives empty when the algorithm has no parameters, otherwise the parameters re-encoded as a
// complete DER ASN.1 value.
std::string parametersDer(const X509_ALGOR* alg) {
  const ASN1_OBJECT* obj = nullptr;
  int type = 0;
  const void* value = nullptr;
  X509_ALGOR_get0(&obj, &type, &value, alg);
  if (type == V_ASN1_UNDEF || value == nullptr) return {};
  // ASN1_TYPE_set1 copies the value, so `wrapped` owns only its copy.
  Asn1Type wrapped{ASN1_TYPE_new()};
  if (!wrapped || !ASN1_TYPE_set1(wrapped.get(), type, value)) return {};
  return toDer(i2d_ASN1_TYPE, wrapped.get());
}

// The contents octets of a DER INTEGER (two's complement, most significant
// byte first), or empty when `der` is not one.
std::string integerContents(const std::string& der) {
  // Example: 02 01 05 has a short-form length (0x01 < 0x80), so contents start at 2 and are 05; 02
  // 81 80 ... has a long form with one length byte, so they start at 3.
  if (der.size() < 3 || der[0] != V_ASN1_INTEGER) return {};
  const auto first = static_cast<unsigned char>(der[1]);
  const std::size_t start = first < 0x80 ? 2 : 2 + (first & 0x7F);
  return start < der.size() ? der.substr(start) : std::string();
}

// timegm reads tm as UTC; a null or unparsable time gives 0.
std::int64_t seconds(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || !ASN1_TIME_to_tm(t, &tm)) return 0;
  return static_cast<std::int64_t>(timegm(&tm));
}

}  // namespace

// Empty on failure, so callers see an empty thumbprint rather than an exception.
std::string sha1(const std::string& data) {
  unsigned char md[SHA_DIGEST_LENGTH];
  unsigned int n = 0;
  if (!EVP_Digest(data.data(), data.size(), md, &n, EVP_sha1(), nullptr)) return {};
  return std::string(reinterpret_cast<char*>(md), n);
}

// Example: 00 00 12 34 gives 12 34; all-zero or empty input gives an empty string.
std::string significantSerial(std::string bytes) {
  const auto first = bytes.find_first_not_of('\0');
  bytes.erase(0, first == std::string::npos ? bytes.size() : first);
  return bytes;
}

std::optional<Certificate> parseCertificate(const std::string& der) {
  // d2i_X509 takes its length as long, so larger input is refused before the cast.
  if (der.size() > LONG_MAX) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Cert x509{d2i_X509(nullptr, &p, static_cast<long>(der.size()))};
  // d2i_X509 advances p past what it decoded; anything left over means the input is more than one
  // certificate.
  if (!x509 || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    return std::nullopt;
  }
  Certificate c;
  c.der = der;
  c.thumbprint = sha1(der);
  c.version = X509_get_version(x509.get());
  // The serial is re-encoded to DER and stripped of tag and length, keeping a positive serial's
  // leading zero: 0x80 gives 00 80.
  c.serial = integerContents(toDer(i2d_ASN1_INTEGER, X509_get0_serialNumber(x509.get())));
  if (c.serial.empty()) return std::nullopt;
  const X509_ALGOR* sigAlg = nullptr;
  X509_get0_signature(nullptr, &sigAlg, x509.get());
  const ASN1_OBJECT* sigObj = nullptr;
  X509_ALGOR_get0(&sigObj, nullptr, nullptr, sigAlg);
  c.signatureAlgorithm = objectText(sigObj);
  c.signatureParameters = parametersDer(sigAlg);
  c.issuer = toDer(i2d_X509_NAME, X509_get_issuer_name(x509.get()));
  c.subject = toDer(i2d_X509_NAME, X509_get_subject_name(x509.get()));
  c.notBefore = seconds(X509_get0_notBefore(x509.get()));
  c.notAfter = seconds(X509_get0_notAfter(x509.get()));

  X509_PUBKEY* spki = X509_get_X509_PUBKEY(x509.get());
  ASN1_OBJECT* keyObj = nullptr;
  const unsigned char* keyBits = nullptr;
  int keyLength = 0;
  X509_ALGOR* keyAlg = nullptr;
  if (!X509_PUBKEY_get0_param(&keyObj, &keyBits, &keyLength, &keyAlg, spki)) return std::nullopt;
  c.keyAlgorithm = objectText(keyObj);
  c.keyParameters = parametersDer(keyAlg);
  c.publicKey.assign(reinterpret_cast<const char*>(keyBits), keyLength);
  // Each of these is empty only when its encoding or OID text failed above.
  if (c.issuer.empty() || c.subject.empty() || c.keyAlgorithm.empty()) return std::nullopt;
  return c;
}

// PEM is tried first; DER input makes PEM_read_bio_X509 fail, and the contents themselves are then
// checked as DER.
std::optional<std::string> certificateDer(const std::string& contents) {
  Bio bio = readBio(contents);
  if (!bio) return std::nullopt;
  X509Cert pem{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)};
  if (pem) {
    const std::string der = toDer(i2d_X509, pem.get());
    if (!der.empty()) return der;
  }
  // DER input is returned unchanged, and only when it parses as exactly one certificate.
  if (parseCertificate(contents)) return contents;
  return std::nullopt;
}

}  // namespace zxcsp
