// Decoding PKCS#8 PEM keys without OpenSSL's decoder chain. Each step checks
// its input at least as strictly as OpenSSL does and gives up (returns null)
// on anything it does not handle, so that a key comes out of here only where
// OpenSSL's reader would produce the same key from the same bytes.
//
// The RSA and EC structures are read with the type-specific decoders that
// OpenSSL's own PKCS#8 decoders call, and the AES block functions run the
// decryption; both interfaces are deprecated in OpenSSL 3 but have no
// cheaper replacement.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "engine/pkcs8_key.h"

#include <openssl/aes.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "engine/pbkdf2.h"

namespace xml {
namespace {

using Bytes = std::span<const unsigned char>;
using Rsa = zx::Owner<RSA, RSA_free>;
using EcKey = zx::Owner<EC_KEY, EC_KEY_free>;

// Whatever OpenSSL queues while this lives is dropped again: a failure here
// only means that OpenSSL's reader takes over, and that one reports.
class ErrorMark {
 public:
  ErrorMark() { ERR_set_mark(); }
  ~ErrorMark() { ERR_pop_to_mark(); }
  ErrorMark(const ErrorMark&) = delete;
  ErrorMark& operator=(const ErrorMark&) = delete;
};

// Decrypted bytes, overwritten when released.
class SecretBuffer {
 public:
  explicit SecretBuffer(std::size_t capacity)
      : bytes_(new unsigned char[capacity]), capacity_(capacity), size_(capacity) {}
  ~SecretBuffer() { OPENSSL_cleanse(bytes_.get(), capacity_); }
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;

  unsigned char* data() { return bytes_.get(); }
  Bytes bytes() const { return {bytes_.get(), size_}; }
  void shrink(std::size_t size) { size_ = size; }

 private:
  std::unique_ptr<unsigned char[]> bytes_;
  std::size_t capacity_;
  std::size_t size_;
};

// Room for xmlsec's password callback: OpenSSL hands it a 1024-byte buffer
// and it refuses a password that does not fit there with its terminator.
constexpr std::size_t kMaxPassword = 1023;
constexpr std::size_t kAesBlock = 16;

// All of `der` read with D2i, or null (also when bytes follow what D2i reads).
template <class Owner, auto D2i>
Owner decodeWhole(Bytes der) {
  if (der.size() > LONG_MAX) return Owner();
  const unsigned char* p = der.data();
  Owner decoded(D2i(nullptr, &p, static_cast<long>(der.size())));
  if (decoded && p != der.data() + der.size()) decoded.reset();
  return decoded;
}

Bytes bytesOf(const ASN1_STRING* s) {
  return {ASN1_STRING_get0_data(s), static_cast<std::size_t>(ASN1_STRING_length(s))};
}

bool absentOrNull(const ASN1_TYPE* parameter) {
  return parameter == nullptr || parameter->type == V_ASN1_NULL;
}

// ---- EncryptedPrivateKeyInfo ----

struct AesCbc {
  std::size_t keyBytes = 0;
  std::array<unsigned char, kAesBlock> iv{};
};

bool readCipher(const X509_ALGOR* encryption, AesCbc& cipher) {
  switch (OBJ_obj2nid(encryption->algorithm)) {
    case NID_aes_128_cbc:
      cipher.keyBytes = 16;
      break;
    case NID_aes_192_cbc:
      cipher.keyBytes = 24;
      break;
    case NID_aes_256_cbc:
      cipher.keyBytes = 32;
      break;
    default:
      return false;
  }
  const ASN1_TYPE* iv = encryption->parameter;
  if (iv == nullptr || iv->type != V_ASN1_OCTET_STRING) return false;
  const Bytes ivBytes = bytesOf(iv->value.octet_string);
  if (ivBytes.size() != kAesBlock) return false;
  std::memcpy(cipher.iv.data(), ivBytes.data(), kAesBlock);
  return true;
}

struct Pbkdf2Settings {
  Pbkdf2Prf prf = Pbkdf2Prf::hmacSha1;  // the default when none is named
  Bytes salt;
  std::uint32_t iterations = 0;
};

// `kdf` must outlive `settings` (the salt points into it).
bool readKdf(const PBKDF2PARAM* kdf, std::size_t keyBytes, Pbkdf2Settings& settings) {
  if (kdf->salt == nullptr || kdf->salt->type != V_ASN1_OCTET_STRING) return false;
  settings.salt = bytesOf(kdf->salt->value.octet_string);
  if (settings.salt.empty()) return false;

  std::int64_t value = 0;
  if (ASN1_INTEGER_get_int64(&value, kdf->iter) != 1 || value < 1 || value > INT_MAX) return false;
  settings.iterations = static_cast<std::uint32_t>(value);

  if (kdf->keylength != nullptr && (ASN1_INTEGER_get_int64(&value, kdf->keylength) != 1 ||
                                    value != static_cast<std::int64_t>(keyBytes)))
    return false;

  if (kdf->prf != nullptr) {
    if (!absentOrNull(kdf->prf->parameter)) return false;
    switch (OBJ_obj2nid(kdf->prf->algorithm)) {
      case NID_hmacWithSHA1:
        settings.prf = Pbkdf2Prf::hmacSha1;
        break;
      case NID_hmacWithSHA256:
        settings.prf = Pbkdf2Prf::hmacSha256;
        break;
      default:
        return false;
    }
  }
  return true;
}

// Strips PKCS#7 padding as EVP_DecryptFinal checks it.
bool unpad(SecretBuffer& plain) {
  const Bytes all = plain.bytes();
  const unsigned pad = all.back();
  if (pad == 0 || pad > kAesBlock) return false;
  for (std::size_t i = all.size() - pad; i < all.size(); ++i)
    if (all[i] != pad) return false;
  plain.shrink(all.size() - pad);
  return true;
}

// PBES2 (RFC 8018, 6.2) with PBKDF2 and AES-CBC.
std::unique_ptr<SecretBuffer> decrypt(Bytes der, std::string_view password) {
  const auto sig = decodeWhole<X509Sig, d2i_X509_SIG>(der);
  if (!sig) return nullptr;
  const X509_ALGOR* scheme = nullptr;
  const ASN1_OCTET_STRING* encrypted = nullptr;
  X509_SIG_get0(sig.get(), &scheme, &encrypted);
  if (OBJ_obj2nid(scheme->algorithm) != NID_pbes2) return nullptr;

  const Pbe2Param pbes2(static_cast<PBE2PARAM*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), scheme->parameter)));
  if (!pbes2 || OBJ_obj2nid(pbes2->keyfunc->algorithm) != NID_id_pbkdf2) return nullptr;
  AesCbc cipher;
  if (!readCipher(pbes2->encryption, cipher)) return nullptr;
  const Pbkdf2Param kdf(static_cast<PBKDF2PARAM*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbes2->keyfunc->parameter)));
  Pbkdf2Settings settings;
  if (!kdf || !readKdf(kdf.get(), cipher.keyBytes, settings)) return nullptr;

  const Bytes ciphertext = bytesOf(encrypted);
  if (ciphertext.empty() || ciphertext.size() % kAesBlock != 0) return nullptr;

  std::array<unsigned char, 32> key{};
  AES_KEY schedule;
  pbkdf2(settings.prf, password, settings.salt, settings.iterations,
         std::span(key.data(), cipher.keyBytes));
  const int rc = AES_set_decrypt_key(key.data(), static_cast<int>(cipher.keyBytes * 8), &schedule);
  OPENSSL_cleanse(key.data(), key.size());
  auto plain = std::make_unique<SecretBuffer>(ciphertext.size());
  if (rc == 0)
    AES_cbc_encrypt(ciphertext.data(), plain->data(), ciphertext.size(), &schedule,
                    cipher.iv.data(), AES_DECRYPT);
  OPENSSL_cleanse(&schedule, sizeof schedule);
  if (rc != 0 || !unpad(*plain)) return nullptr;
  return plain;
}

// ---- PrivateKeyInfo ----

// The key as a provider key, the kind OpenSSL's reader returns (xmlsec reads
// some key values through the parameter interface, which does not serve all
// of them for a key held in the older form).
EvpPkey toProvider(const EVP_PKEY* legacy, const char* keyType) {
  OSSL_PARAM* raw = nullptr;
  if (EVP_PKEY_todata(legacy, EVP_PKEY_KEYPAIR, &raw) != 1) return EvpPkey();
  const KeyParams params(raw);
  const EvpPkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, keyType, nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1)
    return EvpPkey();
  return EvpPkey(key);
}

EvpPkey rsaKey(Bytes der) {
  Rsa rsa = decodeWhole<Rsa, d2i_RSAPrivateKey>(der);
  EvpPkey legacy(EVP_PKEY_new());
  if (!rsa || !legacy || EVP_PKEY_assign_RSA(legacy.get(), rsa.get()) != 1) return EvpPkey();
  rsa.release();  // now owned by `legacy`
  return toProvider(legacy.get(), "RSA");
}

bool namedCurveHandled(int nid) {
  return nid == NID_X9_62_prime256v1 || nid == NID_secp384r1 || nid == NID_secp521r1;
}

// As OpenSSL's PKCS#8 decoder does it: the group from the algorithm's
// parameters, then ECPrivateKey read into a key that has it.
EvpPkey ecKey(const X509_ALGOR* algorithm, Bytes der) {
  int parameterType = 0;
  const void* parameter = nullptr;
  X509_ALGOR_get0(nullptr, &parameterType, &parameter, algorithm);
  if (parameterType != V_ASN1_OBJECT) return EvpPkey();
  const int curve = OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(parameter));
  if (!namedCurveHandled(curve)) return EvpPkey();

  EcKey ec(EC_KEY_new());
  const EcGroup group(EC_GROUP_new_by_curve_name(curve));
  if (!ec || !group) return EvpPkey();
  EC_GROUP_set_asn1_flag(group.get(), OPENSSL_EC_NAMED_CURVE);
  if (EC_KEY_set_group(ec.get(), group.get()) != 1) return EvpPkey();
  EC_KEY* target = ec.get();
  const unsigned char* p = der.data();
  // On failure d2i_ECPrivateKey leaves a key it was given to its owner.
  if (der.size() > LONG_MAX ||
      d2i_ECPrivateKey(&target, &p, static_cast<long>(der.size())) == nullptr ||
      p != der.data() + der.size())
    return EvpPkey();
  // Curve parameters inside ECPrivateKey replace the group; only the same
  // named curve is taken.
  if (EC_GROUP_get_curve_name(EC_KEY_get0_group(ec.get())) != curve ||
      EC_KEY_get0_private_key(ec.get()) == nullptr || EC_KEY_get0_public_key(ec.get()) == nullptr)
    return EvpPkey();

  EvpPkey legacy(EVP_PKEY_new());
  if (!legacy || EVP_PKEY_assign_EC_KEY(legacy.get(), ec.get()) != 1) return EvpPkey();
  ec.release();  // now owned by `legacy`
  return toProvider(legacy.get(), "EC");
}

EvpPkey keyFromPkcs8(Bytes der) {
  const auto info = decodeWhole<Pkcs8Info, d2i_PKCS8_PRIV_KEY_INFO>(der);
  const unsigned char* key = nullptr;
  int keyLength = 0;
  const X509_ALGOR* algorithm = nullptr;
  if (!info || PKCS8_pkey_get0(nullptr, &key, &keyLength, &algorithm, info.get()) != 1 ||
      keyLength < 0)
    return EvpPkey();
  const Bytes keyDer(key, static_cast<std::size_t>(keyLength));
  switch (OBJ_obj2nid(algorithm->algorithm)) {
    case NID_rsaEncryption:
      return rsaKey(keyDer);
    case NID_X9_62_id_ecPublicKey:
      return ecKey(algorithm, keyDer);
    default:
      return EvpPkey();
  }
}

// ---- PEM ----

struct PemBlock {
  OpenSSLText name;
  OpenSSLText header;
  SecretBytes der;
};

// The first block, found and read the way OpenSSL's PEM decoder reads it.
bool readFirstBlock(std::string_view pem, PemBlock& block) {
  // A file BIO and a memory BIO may split lines differently around a NUL.
  if (pem.size() > INT_MAX || pem.find('\0') != std::string_view::npos) return false;
  const Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long length = 0;
  if (!bio || PEM_read_bio(bio.get(), &name, &header, &der, &length) != 1) return false;
  block.name.reset(name);
  block.header.reset(header);
  block.der = SecretBytes(der, ClearFree{static_cast<std::size_t>(length)});
  return length >= 0;
}

}  // namespace

EvpPkey decodePkcs8Pem(std::string_view pem, const char* pwd) {
  const ErrorMark mark;
  PemBlock block;
  // A header (Proc-Type, DEK-Info) means the older PEM encryption.
  if (!readFirstBlock(pem, block) || block.header.get()[0] != '\0') return EvpPkey();
  const Bytes der(block.der.get(), block.der.get_deleter().size);
  const std::string_view name(block.name.get());
  if (name == PEM_STRING_PKCS8INF) return keyFromPkcs8(der);
  if (name != PEM_STRING_PKCS8 || pwd == nullptr) return EvpPkey();
  const std::string_view password(pwd);
  if (password.size() > kMaxPassword) return EvpPkey();
  const auto plain = decrypt(der, password);
  return plain ? keyFromPkcs8(plain->bytes()) : EvpPkey();
}

}  // namespace xml
