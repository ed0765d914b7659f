#pragma once
// One owning pointer type per OpenSSL object type used by the provider.
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

#include "core/free.h"

namespace zxcsp {

using Asn1Integer = std::unique_ptr<ASN1_INTEGER, Free<ASN1_INTEGER_free>>;
using Asn1Object = std::unique_ptr<ASN1_OBJECT, Free<ASN1_OBJECT_free>>;
using BigNum = std::unique_ptr<BIGNUM, Free<BN_free>>;
using Bio = std::unique_ptr<BIO, Free<BIO_free_all>>;
using EvpMdCtx = std::unique_ptr<EVP_MD_CTX, Free<EVP_MD_CTX_free>>;
using EvpPkey = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY_free>>;
using EvpPkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Free<EVP_PKEY_CTX_free>>;
using Pkcs8Info = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Free<PKCS8_PRIV_KEY_INFO_free>>;
using X509Algor = std::unique_ptr<X509_ALGOR, Free<X509_ALGOR_free>>;
using X509Cert = std::unique_ptr<X509, Free<X509_free>>;
using X509Name = std::unique_ptr<X509_NAME, Free<X509_NAME_free>>;
using X509Sig = std::unique_ptr<X509_SIG, Free<X509_SIG_free>>;
using OpensslText = std::unique_ptr<char, Free<[](char* p) { OPENSSL_free(p); }>>;

// A memory BIO reading `data` (which must outlive it).
Bio readBio(const std::string& data);
// The bytes written to a memory BIO so far.
std::string bioContents(BIO* bio);

}  // namespace zxcsp
