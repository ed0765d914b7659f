// Keys and certificates from PEM files named by the caller, through xmlsec's
// own file loaders (the build patches their leak on unreadable files).
#include <xmlsec/openssl/app.h>

#include "engine/xml.h"

namespace xml {

Key loadKeyFile(const std::string& path, xmlSecKeyDataFormat format, const char* pwd) {
  return Key(xmlSecOpenSSLAppKeyLoad(path.c_str(), format, pwd, nullptr, nullptr));
}

bool attachCertFile(xmlSecKey* key, const std::string& path) {
  return xmlSecOpenSSLAppKeyCertLoad(key, path.c_str(), xmlSecKeyDataFormatPem) >= 0;
}

}  // namespace xml
