/*
 * Wraps OpenSSL's GOST engine: engine() loads or takes over the engine once per process, and
 * digests, hashing, key generation, signing and verification all go through it. Hash keeps an
 * EVP_MD_CTX that takes data until value() finishes it once and caches the result, after which
 * update throws NTE_BAD_HASH_STATE. Each key kind fixes its digest and sizes, and sign and verify
 * check the digest's length against them before OpenSSL sees it. The deprecated ENGINE API is
 * used, with its deprecation warnings suppressed.
 */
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
  // An engine already serving GOST 2001 keys is used as it stands, without a second bind.
  ENGINE* e = ENGINE_get_pkey_meth_engine(NID_id_GostR3410_2001);
  if (e == nullptr) {
    // ENGINE_by_id gives a structural reference; ENGINE_init adds a functional one.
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
  // Drops errors left by the lookups above, such as a failed first search, so they do not surface
  // in a later, unrelated call.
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

// 2001 keys, and any value not listed, map to 34.11-94.
Digest digestOf(KeyKind kind) {
  switch (kind) {
    case KeyKind::r3410_2012_256:
      return Digest::r3411_2012_256;
    case KeyKind::r3410_2012_512:
      return Digest::r3411_2012_512;
    case KeyKind::r3410_2001:
      break;
  }
  return Digest::r3411_94;
}

// 128 bytes for 2012-512 keys; 2001 and 2012-256 both give 64.
std::size_t signatureSize(KeyKind kind) { return kind == KeyKind::r3410_2012_512 ? 128 : 64; }

// Only the 2012-512 digest is 64 bytes; 34.11-94 and 2012-256 are 32.
std::size_t digestSize(Digest digest) { return digest == Digest::r3411_2012_512 ? 64 : 32; }

// Any value other than the two 2012 digests selects 34.11-94.
const EVP_MD* digest(Digest which) {
  const int nid = which == Digest::r3411_2012_256   ? NID_id_GostR3411_2012_256
                  : which == Digest::r3411_2012_512 ? NID_id_GostR3411_2012_512
                                                    : NID_id_GostR3411_94;
  // engine() throws first when the engine could not be loaded.
  const EVP_MD* md = ENGINE_get_digest(engine(), nid);
  if (md == nullptr) throwCspError(NTE_PROVIDER_DLL_FAIL);
  return md;
}

// ctx_ is built before the check, so when the constructor throws its deleter still frees the
// context.
Hash::Hash(Digest which) : ctx_(EVP_MD_CTX_new()), which_(which) {
  if (!ctx_ || !EVP_DigestInit_ex(ctx_.get(), digest(which), engine())) throwCspError(NTE_PROVIDER_DLL_FAIL);
}

void Hash::update(const void* data, std::size_t size) {
  if (finished_) throwCspError(NTE_BAD_HASH_STATE);
  // A zero-size update skips OpenSSL, so data may be null then; updates after value() are refused
  // even when empty.
  if (size > 0 && !EVP_DigestUpdate(ctx_.get(), data, size)) throwCspError(NTE_FAIL);
}

// Only the first call finalizes; later calls return the same cached string, so signing and
// verifying one hash object see the same digest.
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

std::optional<KeyKind> keyKind(EVP_PKEY* key) {
  // The base id, so each of the three GOST signature key types maps to its kind and any other key
  // to nullopt.
  switch (EVP_PKEY_get_base_id(key)) {
    case NID_id_GostR3410_2001:
      return KeyKind::r3410_2001;
    case NID_id_GostR3410_2012_256:
      return KeyKind::r3410_2012_256;
    case NID_id_GostR3410_2012_512:
      return KeyKind::r3410_2012_512;
    default:
      return std::nullopt;
  }
}

// Exact string matches of the dotted form; any other OID, including a different spelling, gives
// nullopt.
std::optional<KeyKind> keyKindOfOid(const std::string& dottedOid) {
  if (dottedOid == "1.2.643.2.2.19") return KeyKind::r3410_2001;
  if (dottedOid == "1.2.643.7.1.1.1.1") return KeyKind::r3410_2012_256;
  if (dottedOid == "1.2.643.7.1.1.1.2") return KeyKind::r3410_2012_512;
  return std::nullopt;
}

bool isGost2001(EVP_PKEY* key) { return keyKind(key) == KeyKind::r3410_2001; }

EvpPkey generateKey(KeyKind kind) {
  const int nid = kind == KeyKind::r3410_2012_256   ? NID_id_GostR3410_2012_256
                  : kind == KeyKind::r3410_2012_512 ? NID_id_GostR3410_2012_512
                                                    : NID_id_GostR3410_2001;
  EvpPkeyCtx ctx{EVP_PKEY_CTX_new_id(nid, engine())};
  EVP_PKEY* key = nullptr;
  // Any failed step gives NTE_FAIL; on success the new key's ownership passes to the returned
  // EvpPkey.
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", "A") <= 0 ||
      EVP_PKEY_keygen(ctx.get(), &key) <= 0) {
    throwCspError(NTE_FAIL);
  }
  return EvpPkey{key};
}

namespace {
// The key's kind when `digest` has the size its signatures take.
KeyKind checkedKind(EVP_PKEY* key, const std::string& digest) {
  // Example: a 2012-512 key needs a 64-byte digest, so a 32-byte digest is refused with
  // NTE_BAD_ALGID; a 2001 key needs 32 bytes.
  const auto kind = keyKind(key);
  if (!kind || digest.size() != digestSize(digestOf(*kind))) throwCspError(NTE_BAD_ALGID);
  return *kind;
}
}  // namespace

std::string sign(EVP_PKEY* key, const std::string& digest) {
  const KeyKind kind = checkedKind(key, digest);
  // No engine is passed; the context takes its methods from the key itself.
  EvpPkeyCtx ctx{EVP_PKEY_CTX_new(key, nullptr)};
  // The buffer is sized for the kind and then cut to the length OpenSSL reports as written.
  std::string signature(signatureSize(kind), '\0');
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
  checkedKind(key, digest);
  EvpPkeyCtx ctx{EVP_PKEY_CTX_new(key, nullptr)};
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) <= 0) throwCspError(NTE_FAIL);
  const int rc = EVP_PKEY_verify(
      ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
      reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
  // A failed check leaves errors in the queue; they are cleared so that 0 reads as a mismatch
  // (false) and only a negative result throws NTE_FAIL.
  ERR_clear_error();
  if (rc < 0) throwCspError(NTE_FAIL);
  return rc == 1;
}

}  // namespace zxcsp::gost
