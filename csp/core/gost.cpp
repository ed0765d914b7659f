#define OPENSSL_SUPPRESS_DEPRECATED
#include "core/gost.h"

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include "core/error.h"

namespace zxcsp::gost {

namespace {

// The engine binds itself only once per process (a second bind fails and
// prints to standard output), so a GOST engine that some other part of the
// process has bound already is taken from OpenSSL's method table first.
ENGINE* loadEngine() {
  ENGINE* e = ENGINE_get_pkey_meth_engine(NID_id_GostR3410_2001);
  if (e == nullptr) {
    ENGINE* listed = ENGINE_by_id("gost");
    if (listed == nullptr) return nullptr;
    const int ok = ENGINE_init(listed);
    ENGINE_free(listed);  // keeps the functional reference from ENGINE_init
    if (!ok) return nullptr;
    e = listed;
  }
  // Not done by the engine itself: without it OpenSSL cannot decode GOST
  // keys unless the engine was made the default.
  if (!ENGINE_register_pkey_asn1_meths(e)) {
    ENGINE_finish(e);
    return nullptr;
  }
  ERR_clear_error();
  return e;
}

}  // namespace

ENGINE* engine() {
  // Held for the life of the process.
  static ENGINE* const e = loadEngine();
  if (e == nullptr) throwCspError(NTE_PROVIDER_DLL_FAIL);
  return e;
}

const EVP_MD* digest() {
  const EVP_MD* md = ENGINE_get_digest(engine(), NID_id_GostR3411_94);
  if (md == nullptr) throwCspError(NTE_PROVIDER_DLL_FAIL);
  return md;
}

Hash::Hash() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || !EVP_DigestInit_ex(ctx_.get(), digest(), engine()))
    throwCspError(NTE_PROVIDER_DLL_FAIL);
}

void Hash::update(const void* data, std::size_t size) {
  if (finished_) throwCspError(NTE_BAD_HASH_STATE);
  if (size > 0 && !EVP_DigestUpdate(ctx_.get(), data, size)) throwCspError(NTE_FAIL);
}

const std::string& Hash::value() {
  if (!finished_) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!EVP_DigestFinal_ex(ctx_.get(), out, &n)) throwCspError(NTE_FAIL);
    value_.assign(reinterpret_cast<const char*>(out), n);
    finished_ = true;
  }
  return value_;
}

bool isGost2001(EVP_PKEY* key) { return EVP_PKEY_get_base_id(key) == NID_id_GostR3410_2001; }

EvpPkey generateKey() {
  EvpPkeyCtx ctx{EVP_PKEY_CTX_new_id(NID_id_GostR3410_2001, engine())};
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", "A") <= 0 ||
      EVP_PKEY_keygen(ctx.get(), &key) <= 0) {
    throwCspError(NTE_FAIL);
  }
  return EvpPkey{key};
}

std::string sign(EVP_PKEY* key, const std::string& digest) {
  if (!isGost2001(key)) throwCspError(NTE_BAD_ALGID);
  EvpPkeyCtx ctx{EVP_PKEY_CTX_new(key, nullptr)};
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
      EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                    reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) <= 0) {
    throwCspError(NTE_FAIL);
  }
  signature.resize(length);
  return signature;
}

bool verify(EVP_PKEY* key, const std::string& digest, const std::string& signature) {
  if (!isGost2001(key)) throwCspError(NTE_BAD_ALGID);
  EvpPkeyCtx ctx{EVP_PKEY_CTX_new(key, nullptr)};
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) <= 0) throwCspError(NTE_FAIL);
  const int rc = EVP_PKEY_verify(
      ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
      reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
  ERR_clear_error();
  if (rc < 0) throwCspError(NTE_FAIL);
  return rc == 1;
}

}  // namespace zxcsp::gost
