#pragma once
// The parts of an X.509 certificate that the provider hands out or searches.
#include <cstdint>
#include <optional>
#include <string>

namespace zxcsp {

struct Certificate {
  std::string der;
  std::string thumbprint;  // SHA-1 of der, 20 bytes
  long version = 0;        // 0 for v1 ... 2 for v3
  std::string serial;      // INTEGER contents, most significant byte first
  std::string signatureAlgorithm, signatureParameters;  // dotted OID, DER
  std::string issuer, subject;                          // DER of the names
  std::int64_t notBefore = 0, notAfter = 0;             // seconds since 1970
  std::string keyAlgorithm, keyParameters;              // dotted OID, DER
  std::string publicKey;                                // subjectPublicKey bits
  int publicKeyUnusedBits = 0;
};

// Parses a DER certificate; nullopt when it is not one.
std::optional<Certificate> parseCertificate(const std::string& der);
// A certificate in PEM or DER, as DER; nullopt when it is neither.
std::optional<std::string> certificateDer(const std::string& fileContents);
std::string sha1(const std::string& data);
// Serial number bytes without high-order zero bytes (CryptoAPI compares
// integers that way).
std::string significantSerial(std::string mostSignificantFirst);

}  // namespace zxcsp
