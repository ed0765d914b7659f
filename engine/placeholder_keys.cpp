// The placeholder GOST key pair is installation data next to the program,
// never part of the source: <folder of the executable>/ZANDRIX_DATA_FROM_BIN,
// ../share/zandrix-crypt in the usual layout.
#include <xmlsec/openssl/app.h>
#include <xmlsec/strings.h>
#include <xmlsec/xmltree.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/io.h"
#include "engine/xml.h"

namespace xml {
namespace {

// Finds the folder through the /proc/self/exe link, so the files are looked up next to the binary
// whatever the working directory is. lexically_normal folds the ".." parts without touching the
// filesystem. On failure the reason is collected and `text` is left as it was.
bool readInstalled(const char* name, std::string& text) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    return fail("Error: can't locate the program to find its placeholder key material: %s. ",
                ec.message().c_str());
  const auto path = (exe.parent_path() / ZANDRIX_DATA_FROM_BIN / name).lexically_normal();

  auto contents = zx::readFile(path);
  if (!contents)
    return fail("Error: can't read placeholder key material file \"%s\": %s. ", path.c_str(),
                std::strerror(errno));
  // `text` is replaced only once the whole file has been read.
  text = std::move(*contents);
  return true;
}

// xmlsec's memory loaders are handed the text with its terminating zero.
const xmlSecByte* bytes(const std::string& text) {
  return reinterpret_cast<const xmlSecByte*>(text.c_str());
}
// Counts the terminating zero that c_str guarantees, so a 1200-byte file is passed as 1201 bytes.
xmlSecSize sizeWithZero(const std::string& text) {
  return static_cast<xmlSecSize>(text.size() + 1);
}

// gost2001 falls through to the default after the switch, as does any value outside the enum, so
// both get the 2001 file names.
const char* keyFile(Placeholder which) {
  switch (which) {
    case Placeholder::gost2012_256:
      return "dumb_key_2012_256.pem";
    case Placeholder::gost2012_512:
      return "dumb_key_2012_512.pem";
    case Placeholder::gost2001:
      break;
  }
  return "dumb_key.pem";
}

const char* certFile(Placeholder which) {
  switch (which) {
    case Placeholder::gost2012_256:
      return "dumb_cert_2012_256.pem";
    case Placeholder::gost2012_512:
      return "dumb_cert_2012_512.pem";
    case Placeholder::gost2001:
      break;
  }
  return "dumb_cert.pem";
}

}  // namespace

// A missing SignedInfo, SignatureMethod or Algorithm each leads to gost2001. Algorithm URIs are
// compared as exact strings.
Placeholder placeholderFor(xmlNode* signature) {
  // sigpath may select a namespace node, which has no children to look at.
  if (signature == nullptr || signature->type != XML_ELEMENT_NODE) return Placeholder::gost2001;
  xmlNode* signedInfo = xmlSecFindChild(signature, xmlSecNodeSignedInfo, xmlSecDSigNs);
  xmlNode* method =
      signedInfo ? xmlSecFindChild(signedInfo, xmlSecNodeSignatureMethod, xmlSecDSigNs) : nullptr;
  XmlText algorithm(method ? xmlGetProp(method, xmlSecAttrAlgorithm) : nullptr);
  if (algorithm && xmlStrEqual(algorithm.get(), xmlSecHrefGostR3410_2012GostR3411_2012_256))
    return Placeholder::gost2012_256;
  if (algorithm && xmlStrEqual(algorithm.get(), xmlSecHrefGostR3410_2012GostR3411_2012_512))
    return Placeholder::gost2012_512;
  return Placeholder::gost2001;
}

Key loadDumbKey(Placeholder which) {
  // The placeholder keys are GOST keys, so the engine must be loaded before xmlsec parses them.
  if (!useGostEngine()) return nullptr;
  std::string key;
  std::string pwd;
  // The password file is read only after the key file has been read. Its contents go to xmlsec as
  // they are, untrimmed, up to the first zero byte.
  if (!readInstalled(keyFile(which), key) || !readInstalled("dumb_pwd", pwd)) return nullptr;
  return Key(xmlSecOpenSSLAppKeyLoadMemory(bytes(key), sizeWithZero(key), xmlSecKeyDataFormatPem,
                                           pwd.c_str(), nullptr, nullptr));
}

// Loads no GOST engine itself. In sign.cpp it runs after loadDumbKey, which has already loaded it.
bool attachDumbCert(xmlSecKey* key, Placeholder which) {
  std::string cert;
  if (!readInstalled(certFile(which), cert)) return false;
  return xmlSecOpenSSLAppKeyCertLoadMemory(key, bytes(cert), sizeWithZero(cert),
                                           xmlSecKeyDataFormatPem) >= 0;
}

// Gives a key that holds only the certificate's public key, so no password is passed.
Key loadDumbCert(Placeholder which) {
  if (!useGostEngine()) return nullptr;
  std::string cert;
  if (!readInstalled(certFile(which), cert)) return nullptr;
  return Key(xmlSecOpenSSLAppKeyLoadMemory(bytes(cert), sizeWithZero(cert),
                                           xmlSecKeyDataFormatCertPem, nullptr, nullptr, nullptr));
}

}  // namespace xml
