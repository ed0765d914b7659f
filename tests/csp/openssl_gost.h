#pragma once
// OpenSSL's own GOST, independent of the provider: the reference the
// provider's results are checked against. The engine is loaded the way the
// XML engine loads it (and made the default), so the provider also meets a
// process that has the engine already.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "base/byte_order.h"
#include "base/free.h"
#include "csp_test_env.h"

namespace csptest {

using Pkey = std::unique_ptr<EVP_PKEY, zx::Free<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, zx::Free<X509_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, zx::Free<EVP_MD_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, zx::Free<BIO_free_all>>;

inline void loadGostEngineAsDefault() {
  static const bool loaded = [] {
    ENGINE* e = ENGINE_by_id("gost");
    if (e == nullptr || !ENGINE_init(e)) throw std::runtime_error("no gost engine");
    ENGINE_set_default(e, ENGINE_METHOD_ALL);
    ENGINE_finish(e);
    ENGINE_free(e);
    return true;
  }();
  (void)loaded;
}

inline const EVP_MD* md94() {
  loadGostEngineAsDefault();
  return EVP_get_digestbyname("md_gost94");
}

inline std::string opensslDigest(const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, md94(), nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

inline Pkey fixtureKey() {
  loadGostEngineAsDefault();
  const std::string pem = readText(kKeys + "/gost.key");
  BioPtr bio{BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))};
  std::string pin = gostPin();
  return Pkey{PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, pin.data())};
}

inline Cert fixtureCert() {
  loadGostEngineAsDefault();
  const std::string pem = readText(kKeys + "/gost.crt");
  BioPtr bio{BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))};
  return Cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)};
}

// GOST R 34.10-2001 over md_gost94 of `data`, in OpenSSL's (RFC 4491) order.
inline std::string opensslSign(EVP_PKEY* key, const std::string& data) {
  MdCtx ctx{EVP_MD_CTX_new()};
  std::size_t length = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  if (EVP_DigestSignInit(ctx.get(), nullptr, md94(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, in, data.size()) != 1) {
    return {};
  }
  std::string signature(length, '\0');
  EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, in,
                 data.size());
  signature.resize(length);
  return signature;
}

inline Cert certFromPem(const std::string& pem) {
  loadGostEngineAsDefault();
  BioPtr bio{BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))};
  return Cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)};
}

// `signature` (OpenSSL's order) over `md` of `data` with the key of `cert`;
// md_gost94 unless given.
inline bool opensslVerify(X509* cert, const std::string& data, const std::string& signature,
                          const EVP_MD* md = nullptr) {
  MdCtx ctx{EVP_MD_CTX_new()};
  if (md == nullptr) md = md94();
  return EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, X509_get0_pubkey(cert)) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                          data.size()) == 1;
}

using zx::reverseBytes;

}  // namespace csptest
