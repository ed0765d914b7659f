#pragma once
// One owner per OpenSSL handle the engine's own PEM readers create. Each alias frees
// its handle with OpenSSL's own release function; release() is called only
// where another owner takes the handle over, and the call site says so. The
// owners of the deprecated RSA and EC_KEY types live in pkcs8_key.cpp, the
// one file that builds against the deprecated interface.
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/x509.h>

#include <cstddef>
#include <memory>

#include "base/free.h"

namespace xml {

using Bio = zx::Owner<BIO, BIO_free>;
using EvpPkey = zx::Owner<EVP_PKEY, EVP_PKEY_free>;
using EvpPkeyCtx = zx::Owner<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using EcGroup = zx::Owner<EC_GROUP, EC_GROUP_free>;
using X509Sig = zx::Owner<X509_SIG, X509_SIG_free>;
using Pbe2Param = zx::Owner<PBE2PARAM, PBE2PARAM_free>;
using Pbkdf2Param = zx::Owner<PBKDF2PARAM, PBKDF2PARAM_free>;
using Pkcs8Info = zx::Owner<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using X509Cert = zx::Owner<X509, X509_free>;

// OPENSSL_free is a macro, not a function.
inline void freeOpenSSLText(char* text) noexcept { OPENSSL_free(text); }
using OpenSSLText = zx::Owner<char, freeOpenSSLText>;

// Bytes that OpenSSL allocated and that may hold secrets: overwritten, then
// freed.
struct ClearFree {
  std::size_t size = 0;
  void operator()(unsigned char* p) const noexcept { OPENSSL_clear_free(p, size); }
};
using SecretBytes = std::unique_ptr<unsigned char, ClearFree>;

// Parameter arrays that may hold private key values: overwritten, then freed.
inline void clearFreeParams(OSSL_PARAM* params) noexcept {
  for (OSSL_PARAM* p = params; p->key != nullptr; ++p)
    if (p->data != nullptr) OPENSSL_cleanse(p->data, p->data_size);
  OSSL_PARAM_free(params);
}
using KeyParams = zx::Owner<OSSL_PARAM, clearFreeParams>;

}  // namespace xml
