#pragma once
// Store management for the zandrix-csp tool: the operations the CryptoAPI
// interface has no calls for. Every failure throws AdminError with a text
// for the user and leaves the store as it was.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/gost.h"

namespace zxcsp::admin {

struct AdminError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Entry {
  std::string thumbprint;  // 40 upper-case hexadecimal digits
  std::string serial;      // upper-case hexadecimal, most significant byte first
  std::string issuer;      // X.500 string form
  std::string subject;
  bool hasKey = false;
  // The key's algorithm as genkey names it ("gost2001", "gost2012-256",
  // "gost2012-512"), or the certificate's key OID for any other key.
  std::string algorithm;
};

// genkey's names of the key kinds, and back; nullopt for an unknown name.
const char* algorithmName(gost::KeyKind kind);
std::optional<gost::KeyKind> algorithmByName(const std::string& name);

// Store names are read as the provider reads them: converted to wide
// characters in the current locale.

// Adds the certificate in `certificate` (PEM or DER). With `key` (PEM:
// PKCS#8, encrypted or not, or traditional; or DER PKCS#8) the key must be a
// GOST R 34.10-2001 or R 34.10-2012 key matching the certificate; it goes
// into a new key
// container under `pin`, which also unlocks an encrypted key. Returns the
// thumbprint.
std::string importCertificate(const std::string& store, const std::string& certificate,
                              const std::optional<std::string>& key, const std::string& pin);
// Certificate files that cannot be read are left out and named in
// `unreadable` as "<path>: <reason>".
std::vector<Entry> listStore(const std::string& store, std::vector<std::string>& unreadable);
// The certificate in PEM. The thumbprint may be in either letter case.
std::string exportCertificate(const std::string& store, const std::string& thumbprint);
// Removes the certificate and its key container.
void removeCertificate(const std::string& store, const std::string& thumbprint);
// A new GOST key pair of `kind` in a container under `pin`, with a
// self-signed certificate for `subject` (X.500 string form), signed with the
// key's own digest. Returns the thumbprint.
std::string generateKey(const std::string& store, const std::string& subject,
                        const std::string& pin, gost::KeyKind kind = gost::KeyKind::r3410_2001);

}  // namespace zxcsp::admin
