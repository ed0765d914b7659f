// Keys and certificates from PEM files named by the caller, through xmlsec's
// own file loaders (the build patches their leak on unreadable files). A
// PKCS#8 private key takes a direct path first (pkcs8_key.h); whatever that
// does not take goes through xmlsec as before, with xmlsec's messages.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xmlsec/keysdata.h>
#include <xmlsec/openssl/app.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/openssl/x509.h>

#include <cerrno>
#include <string>
#include <utility>

#include "base/unique_fd.h"
#include "engine/pkcs8_key.h"
#include "engine/xml.h"

namespace xml {
namespace {

using KeyData = zx::Owner<xmlSecKeyData, xmlSecKeyDataDestroy>;

// Key files are a few kilobytes; a larger one is left to xmlsec's loader.
constexpr off_t kMaxDirectKeyFile = 64 * 1024;

// The file's text, when `path` names a regular file of modest size. Nothing
// else is read here (not a FIFO, a terminal or a process substitution's
// pipe): xmlsec's loader may still have to read it, and must find it whole.
bool readRegularFile(const std::string& path, std::string& text) {
  const zx::UniqueFd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxDirectKeyFile)
    return false;
  text.resize(static_cast<std::size_t>(kMaxDirectKeyFile) + 1);
  std::size_t size = 0;
  while (size < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + size, text.size() - size);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    size += static_cast<std::size_t>(n);
  }
  if (size > static_cast<std::size_t>(kMaxDirectKeyFile)) return false;  // grew meanwhile
  text.resize(size);
  return true;
}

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
  if (!readRegularFile(path, text.get())) return Key();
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
