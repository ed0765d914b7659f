// The placeholder GOST key pair is installation data next to the program,
// never part of the source: <folder of the executable>/ZANDRIX_DATA_FROM_BIN,
// ../share/zandrix-crypt in the usual layout.
#include <xmlsec/openssl/app.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "engine/xml.h"

namespace xml {
namespace {

void closeFile(std::FILE* file) noexcept { std::fclose(file); }
using File = std::unique_ptr<std::FILE, Free<closeFile>>;

bool readInstalled(const char* name, std::string& text) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    return fail("Error: can't locate the program to find its placeholder key material: %s. ",
                ec.message().c_str());
  const auto path = (exe.parent_path() / ZANDRIX_DATA_FROM_BIN / name).lexically_normal();

  File file(std::fopen(path.c_str(), "rb"));
  text.clear();
  char chunk[4096];
  std::size_t got = 0;
  while (file && (got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
    text.append(chunk, got);
  if (!file || std::ferror(file.get()))
    return fail("Error: can't read placeholder key material file \"%s\": %s. ", path.c_str(),
                std::strerror(errno));
  return true;
}

// xmlsec's memory loaders are handed the text with its terminating zero.
const xmlSecByte* bytes(const std::string& text) {
  return reinterpret_cast<const xmlSecByte*>(text.c_str());
}
xmlSecSize sizeWithZero(const std::string& text) {
  return static_cast<xmlSecSize>(text.size() + 1);
}

}  // namespace

Key loadDumbKey() {
  std::string key;
  std::string pwd;
  if (!readInstalled("dumb_key.pem", key) || !readInstalled("dumb_pwd", pwd)) return nullptr;
  return Key(xmlSecOpenSSLAppKeyLoadMemory(bytes(key), sizeWithZero(key), xmlSecKeyDataFormatPem,
                                           pwd.c_str(), nullptr, nullptr));
}

bool attachDumbCert(xmlSecKey* key) {
  std::string cert;
  if (!readInstalled("dumb_cert.pem", cert)) return false;
  return xmlSecOpenSSLAppKeyCertLoadMemory(key, bytes(cert), sizeWithZero(cert),
                                           xmlSecKeyDataFormatPem) >= 0;
}

Key loadDumbCert() {
  std::string cert;
  if (!readInstalled("dumb_cert.pem", cert)) return nullptr;
  return Key(xmlSecOpenSSLAppKeyLoadMemory(bytes(cert), sizeWithZero(cert),
                                           xmlSecKeyDataFormatCertPem, nullptr, nullptr, nullptr));
}

}  // namespace xml
