#pragma once
// One owner per OpenSSL handle the PEM key loader creates. Each alias frees
// its handle with OpenSSL's own release function; release() is called only
// where another owner takes the handle over, and the call site says so.
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <memory>

#include "base/free.h"

namespace xml {

using Bio = zx::Owner<BIO, BIO_free>;
using EvpPkey = zx::Owner<EVP_PKEY, EVP_PKEY_free>;
using X509Sig = zx::Owner<X509_SIG, X509_SIG_free>;
using Pbe2Param = zx::Owner<PBE2PARAM, PBE2PARAM_free>;
using Pbkdf2Param = zx::Owner<PBKDF2PARAM, PBKDF2PARAM_free>;
using Pkcs8Info = zx::Owner<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;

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

}  // namespace xml
