// Keys and certificates from PEM files named by the caller, through xmlsec's
// own file loaders (the build patches their leak on unreadable files).
#include <openssl/err.h>
#include <openssl/x509.h>
#include <xmlsec/openssl/app.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/openssl/x509.h>

#include "engine/xml.h"

namespace xml {

Key loadKeyFile(const std::string& path, xmlSecKeyDataFormat format, const char* pwd) {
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
