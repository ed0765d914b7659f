#pragma once
// One owning pointer type per OpenSSL object type used by the provider.
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

#include "base/free.h"

namespace zxcsp {

using Asn1Integer = std::unique_ptr<ASN1_INTEGER, zx::Free<ASN1_INTEGER_free>>;
using Asn1Object = std::unique_ptr<ASN1_OBJECT, zx::Free<ASN1_OBJECT_free>>;
using BigNum = std::unique_ptr<BIGNUM, zx::Free<BN_free>>;
using Bio = std::unique_ptr<BIO, zx::Free<BIO_free_all>>;
using EvpMdCtx = std::unique_ptr<EVP_MD_CTX, zx::Free<EVP_MD_CTX_free>>;
using EvpPkey = std::unique_ptr<EVP_PKEY, zx::Free<EVP_PKEY_free>>;
using EvpPkeyCtx = std::unique_ptr<EVP_PKEY_CTX, zx::Free<EVP_PKEY_CTX_free>>;
using Pkcs8Info = std::unique_ptr<PKCS8_PRIV_KEY_INFO, zx::Free<PKCS8_PRIV_KEY_INFO_free>>;
using X509Algor = std::unique_ptr<X509_ALGOR, zx::Free<X509_ALGOR_free>>;
using X509Cert = std::unique_ptr<X509, zx::Free<X509_free>>;
using X509Name = std::unique_ptr<X509_NAME, zx::Free<X509_NAME_free>>;
using X509Sig = std::unique_ptr<X509_SIG, zx::Free<X509_SIG_free>>;
using X509Extension = std::unique_ptr<X509_EXTENSION, zx::Free<X509_EXTENSION_free>>;
using Asn1Type = std::unique_ptr<ASN1_TYPE, zx::Free<ASN1_TYPE_free>>;

inline void opensslFree(void* p) { OPENSSL_free(p); }
// Memory that OpenSSL allocated for the caller.
using OpensslBytes = std::unique_ptr<unsigned char, zx::Free<opensslFree>>;

// The DER of `value` through OpenSSL's i2d function for it; empty when it
// cannot be encoded.
template <class T>
std::string toDer(int (*encode)(const T*, unsigned char**), const T* value) {
  unsigned char* out = nullptr;
  const int n = encode(value, &out);
  const OpensslBytes owned{out};
  return n > 0 ? std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n))
               : std::string();
}

// A memory BIO reading `data` (which must outlive it).
Bio readBio(const std::string& data);
// The bytes written to a memory BIO so far.
std::string bioContents(BIO* bio);

}  // namespace zxcsp
