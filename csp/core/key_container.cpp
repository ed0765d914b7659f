/*
 * Turns a private key into a PEM key container string and back. sealKey writes PKCS#8 without
 * encryption when the PIN is empty, and otherwise encrypts it under the PIN with PBES2. openKey
 * tries the encrypted form first and falls back to the plain one. It maps each failure to a CSP
 * error code so that a wrong PIN and a damaged container stay distinct.
 */
#include "core/key_container.h"

#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <climits>

#include "core/error.h"
#include "core/gost.h"

namespace zxcsp {

namespace {

// PBKDF2 work factor: each signature opens the container once.
constexpr int kIterations = 200000;
constexpr int kSaltLength = 16;

}  // namespace

std::string sealKey(EVP_PKEY* key, const std::string& pin) {
  if (pin.size() > INT_MAX) throwCspError(NTE_BAD_DATA);
  Pkcs8Info info{EVP_PKEY2PKCS8(key)};
  Bio out{BIO_new(BIO_s_mem())};
  if (!info || !out) throwCspError(NTE_NO_MEMORY);
  if (pin.empty()) {
    if (!PEM_write_bio_PKCS8_PRIV_KEY_INFO(out.get(), info.get())) throwCspError(NTE_FAIL);
    return bioContents(out.get());
  }
  // Null salt and IV arguments make OpenSSL draw a random salt of kSaltLength bytes and a random
  // IV, so sealing the same key twice gives different containers.
  X509Algor pbe{PKCS5_pbe2_set_iv_ex(EVP_aes_256_cbc(), kIterations, nullptr, kSaltLength, nullptr,
                                     NID_hmacWithSHA256, nullptr)};
  if (!pbe) throwCspError(NTE_FAIL);
  X509Sig sealed{PKCS8_set0_pbe_ex(pin.data(), static_cast<int>(pin.size()), info.get(), pbe.get(),
                                   nullptr, nullptr)};
  if (!sealed) throwCspError(NTE_FAIL);
  // Ownership of pbe passes to sealed only when PKCS8_set0_pbe_ex succeeds, so the release waits
  // until after the null check.
  pbe.release();  // now owned by `sealed`
  if (!PEM_write_bio_PKCS8(out.get(), sealed.get())) throwCspError(NTE_FAIL);
  return bioContents(out.get());
}

EvpPkey openKey(const std::string& container, const std::string& pin) {
  gost::engine();  // GOST keys decode only once the engine is registered
  if (pin.size() > INT_MAX) throwCspError(SCARD_W_WRONG_CHV);
  Pkcs8Info info;
  bool encrypted = false;
  {
    // This BIO lives only inside the block. A failed PEM read consumes its input, so the plain
    // form is read from a second BIO over the same string.
    Bio in = readBio(container);
    X509Sig sealed{PEM_read_bio_PKCS8(in.get(), nullptr, nullptr, nullptr)};
    if (sealed) {
      encrypted = true;
      info.reset(PKCS8_decrypt(sealed.get(), pin.data(), static_cast<int>(pin.size())));
      if (!info) throwCspError(SCARD_W_WRONG_CHV);
    }
  }
  if (!encrypted) {
    Bio in = readBio(container);
    info.reset(PEM_read_bio_PKCS8_PRIV_KEY_INFO(in.get(), nullptr, nullptr, nullptr));
    if (!info) throwCspError(NTE_KEYSET_ENTRY_BAD);
    if (!pin.empty()) throwCspError(SCARD_W_WRONG_CHV);
  }
  EvpPkey key{EVP_PKCS82PKEY(info.get())};
  // A wrong PIN can, rarely, decrypt to well-padded garbage.
  if (!key) throwCspError(encrypted ? SCARD_W_WRONG_CHV : NTE_KEYSET_ENTRY_BAD);
  return key;
}

}  // namespace zxcsp
