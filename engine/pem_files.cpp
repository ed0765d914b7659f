// Keys and certificates from PEM files named by the caller, through xmlsec's
// own file loaders (the build patches their leak on unreadable files). A
// PKCS#8 private key takes a direct path first (pkcs8_key.h); whatever that
// does not take goes through xmlsec as before, with xmlsec's messages.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <xmlsec/keysdata.h>
#include <xmlsec/openssl/app.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/openssl/x509.h>

#include <string>
#include <utility>

#include "base/io.h"
#include "engine/pkcs8_key.h"
#include "engine/xml.h"

namespace xml {
namespace {

using KeyData = zx::Owner<xmlSecKeyData, xmlSecKeyDataDestroy>;

// Key files are a few kilobytes; a larger one is left to xmlsec's loader.
// Only regular files are read here: a FIFO or a process substitution's pipe
// must reach xmlsec's loader whole.
constexpr std::size_t kMaxDirectKeyFile = 64 * 1024;

// Overwrites a file's text (an unencrypted key) when the loader is done.
class WipedText {
 public:
  WipedText() = default;
  ~WipedText() { OPENSSL_cleanse(text_.data(), text_.size()); }
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  std::string& get() { return text_; }

 private:
  std::string text_;
};

// The key wrapped as xmlSecOpenSSLAppKeyLoadBIO wraps what OpenSSL reads.
Key wrapKey(EvpPkey pkey) {
  KeyData data(xmlSecOpenSSLEvpKeyAdopt(pkey.get()));
  if (!data) return Key();
  pkey.release();  // now owned by `data`
  Key key(xmlSecKeyCreate());
  if (!key || xmlSecKeySetValue(key.get(), data.get()) < 0) return Key();
  data.release();  // now owned by `key`
  return key;
}

// The key in a PKCS#8 PEM file that decodePkcs8Pem takes, or null with the
// collector as it was.
Key loadDirectly(const std::string& path, const char* pwd) {
  WipedText text;
  zx::RegularFile file = zx::readRegularFile(path, kMaxDirectKeyFile);
  text.get() = std::move(file.data);
  if (file.refusal != zx::FileRefusal::none) return Key();
  EvpPkey pkey = decodePkcs8Pem(text.get(), pwd);
  if (!pkey) return Key();
  // Wrapping fails only where xmlsec cannot allocate; its messages then make
  // way for those of the loader that runs next.
  const std::string collected = getErrors();
  Key key = wrapKey(std::move(pkey));
  if (!key && getErrors() != collected) {
    clearErrors();
    if (!collected.empty()) errorFunc(nullptr, "%s", collected.c_str());
  }
  return key;
}

}  // namespace

Key loadKeyFile(const std::string& path, xmlSecKeyDataFormat format, const char* pwd) {
  if (format == xmlSecKeyDataFormatPem) {
    if (Key key = loadDirectly(path, pwd)) return key;
    // The keys read directly are RSA and EC keys; any other may be a GOST key.
    if (!useGostEngine()) return Key();
  }
  return Key(xmlSecOpenSSLAppKeyLoad(path.c_str(), format, pwd, nullptr, nullptr));
}

bool attachCertFile(xmlSecKey* key, const std::string& path) {
  return xmlSecOpenSSLAppKeyCertLoad(key, path.c_str(), xmlSecKeyDataFormatPem) >= 0;
}

bool certificatesMatchKey(xmlSecKey* key) {
  EVP_PKEY* pkey = xmlSecOpenSSLEvpKeyDataGetEvp(xmlSecKeyGetValue(key));
  xmlSecKeyData* x509 = xmlSecKeyGetData(key, xmlSecOpenSSLKeyDataX509Id);
  if (pkey == nullptr || x509 == nullptr) return false;
  const xmlSecSize count = xmlSecOpenSSLKeyDataX509GetCertsSize(x509);
  for (xmlSecSize i = 0; i < count; ++i) {
    X509* cert = xmlSecOpenSSLKeyDataX509GetCert(x509, i);
    if (cert == nullptr || X509_check_private_key(cert, pkey) != 1) {
      ERR_clear_error();  // the mismatch is reported as one sentence
      return false;
    }
  }
  return count > 0;
}

}  // namespace xml
