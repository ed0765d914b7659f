// Keys and certificates from PEM files named by the caller. The files are
// opened here and handed to xmlsec as BIOs: xmlsec's own file loaders leak
// their BIO when the file cannot be opened.
#include <openssl/bio.h>
#include <xmlsec/openssl/app.h>

#include <memory>

#include "engine/xml.h"

namespace xml {
namespace {

using Bio = std::unique_ptr<BIO, Free<BIO_free_all>>;

Bio openFile(const std::string& path) {
  Bio bio(BIO_new_file(path.c_str(), "rb"));
  if (!bio) drainOpenSSLErrors();
  return bio;
}

}  // namespace

Key loadKeyFile(const std::string& path, xmlSecKeyDataFormat format, const char* pwd) {
  Bio bio = openFile(path);
  if (!bio) return nullptr;
  return Key(xmlSecOpenSSLAppKeyLoadBIO(bio.get(), format, pwd, nullptr, nullptr));
}

bool attachCertFile(xmlSecKey* key, const std::string& path) {
  Bio bio = openFile(path);
  return bio && xmlSecOpenSSLAppKeyCertLoadBIO(key, bio.get(), xmlSecKeyDataFormatPem) >= 0;
}

}  // namespace xml
