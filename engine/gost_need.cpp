// When a run needs OpenSSL's GOST engine: for a GOST algorithm named in the
// signature, and for a certificate whose key is not one OpenSSL reads
// without it. Everything else runs without loading the engine at all.
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "base/io.h"
#include "engine/openssl_handles.h"
#include "engine/xml.h"

namespace xml {
namespace {

// Certificate files are a few kilobytes, chains a few more.
constexpr std::size_t kMaxCertificateFile = 1024 * 1024;

// Every GOST algorithm identifier xmlsec knows has "gost" in it, in lower
// case; xmlsec compares identifiers exactly.
bool namesGost(xmlNode* node) {
  XmlText algorithm(xmlGetProp(node, reinterpret_cast<const xmlChar*>("Algorithm")));
  return algorithm && std::strstr(reinterpret_cast<const char*>(algorithm.get()), "gost");
}

bool anyNamesGost(xmlNode* node) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    if (namesGost(node) || anyNamesGost(node->children)) return true;
  }
  return false;
}

}  // namespace

bool signatureUsesGost(xmlNode* signature) {
  return signature->type == XML_ELEMENT_NODE &&
         (namesGost(signature) || anyNamesGost(signature->children));
}

bool certificateUsesGost(const std::string& path) {
  // Only a regular file is looked into: a pipe (-cert=<(...)) can be read
  // once, and xmlsec's loader must find it whole. Anything not read here
  // may need the engine; the loader then reads it, or says what is wrong.
  const zx::RegularFile pem = zx::readRegularFile(path, kMaxCertificateFile);
  if (pem.refusal != zx::FileRefusal::none) return true;
  ERR_set_mark();
  Bio bio(BIO_new_mem_buf(pem.data.data(), static_cast<int>(pem.data.size())));
  // The certificate xmlsec's loader takes: the first one in the file.
  X509Cert cert(bio ? PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  ASN1_OBJECT* algorithm = nullptr;
  const bool read = cert && X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, nullptr,
                                                   X509_get_X509_PUBKEY(cert.get())) == 1;
  ERR_pop_to_mark();
  if (!read) return true;
  switch (OBJ_obj2nid(algorithm)) {
    case NID_rsaEncryption:
    case NID_rsassaPss:
    case NID_X9_62_id_ecPublicKey:
    case NID_dsa:
      return false;
    default:
      return true;
  }
}

}  // namespace xml
