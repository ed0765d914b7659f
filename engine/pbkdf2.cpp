// PBKDF2-HMAC over OpenSSL's one-shot SHA functions. The HMAC pads are
// hashed once; every round then starts from copies of the two hash states,
// which is what makes this cheaper than the KDF interface (that one keys a
// fresh HMAC context per block and goes through the provider layer per call).
// The low-level SHA interface is deprecated in OpenSSL 3 but still the
// fastest way to run a hash state we can copy.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "engine/pbkdf2.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace xml {
namespace {

// Both hashes work on 64-byte blocks.
constexpr std::size_t kBlock = 64;

struct Sha1 {
  using Ctx = SHA_CTX;
  static constexpr std::size_t size = SHA_DIGEST_LENGTH;
  static void init(Ctx* c) { SHA1_Init(c); }
  static void update(Ctx* c, const void* p, std::size_t n) { SHA1_Update(c, p, n); }
  static void final(unsigned char* out, Ctx* c) { SHA1_Final(out, c); }
};

struct Sha256 {
  using Ctx = SHA256_CTX;
  static constexpr std::size_t size = SHA256_DIGEST_LENGTH;
  static void init(Ctx* c) { SHA256_Init(c); }
  static void update(Ctx* c, const void* p, std::size_t n) { SHA256_Update(c, p, n); }
  static void final(unsigned char* out, Ctx* c) { SHA256_Final(out, c); }
};

// Overwrites an object holding secret material when it goes out of scope.
template <class T>
struct Cleansed {
  T value{};
  Cleansed() = default;
  Cleansed(const Cleansed&) = delete;
  Cleansed& operator=(const Cleansed&) = delete;
  ~Cleansed() { OPENSSL_cleanse(&value, sizeof value); }
};

template <class H>
struct HmacStates {
  typename H::Ctx inner;
  typename H::Ctx outer;
};

// The hash states after the inner and the outer pad of HMAC keyed with
// `password`.
template <class H>
void keyHmac(std::string_view password, HmacStates<H>& states) {
  Cleansed<std::array<unsigned char, kBlock>> key;
  Cleansed<typename H::Ctx> hash;
  if (password.size() > kBlock) {
    H::init(&hash.value);
    H::update(&hash.value, password.data(), password.size());
    H::final(key.value.data(), &hash.value);
  } else {
    std::copy(password.begin(), password.end(), key.value.begin());
  }
  Cleansed<std::array<unsigned char, kBlock>> pad;
  for (std::size_t i = 0; i < kBlock; ++i) pad.value[i] = key.value[i] ^ 0x36;
  H::init(&states.inner);
  H::update(&states.inner, pad.value.data(), kBlock);
  for (std::size_t i = 0; i < kBlock; ++i) pad.value[i] = key.value[i] ^ 0x5c;
  H::init(&states.outer);
  H::update(&states.outer, pad.value.data(), kBlock);
}

template <class H>
void derive(std::string_view password, std::span<const unsigned char> salt,
            std::uint32_t iterations, std::span<unsigned char> out) {
  Cleansed<HmacStates<H>> keyed;
  keyHmac<H>(password, keyed.value);
  Cleansed<typename H::Ctx> ctx;
  Cleansed<std::array<unsigned char, H::size>> u;
  Cleansed<std::array<unsigned char, H::size>> t;
  // U_j = HMAC(password, U_{j-1}): the inner hash of U_{j-1} into u, then
  // the outer hash of that into u again.
  const auto hmacInPlace = [&](auto&&... parts) {
    ctx.value = keyed.value.inner;
    (H::update(&ctx.value, parts.data(), parts.size()), ...);
    H::final(u.value.data(), &ctx.value);
    ctx.value = keyed.value.outer;
    H::update(&ctx.value, u.value.data(), H::size);
    H::final(u.value.data(), &ctx.value);
  };
  std::uint32_t blockIndex = 1;
  for (std::size_t done = 0; done < out.size(); done += H::size, ++blockIndex) {
    const std::array<unsigned char, 4> index = {
        static_cast<unsigned char>(blockIndex >> 24), static_cast<unsigned char>(blockIndex >> 16),
        static_cast<unsigned char>(blockIndex >> 8), static_cast<unsigned char>(blockIndex)};
    hmacInPlace(salt, std::span<const unsigned char>(index));
    t.value = u.value;
    for (std::uint32_t round = 1; round < iterations; ++round) {
      hmacInPlace(std::span<const unsigned char>(u.value));
      for (std::size_t k = 0; k < H::size; ++k) t.value[k] ^= u.value[k];
    }
    const std::size_t n = std::min(H::size, out.size() - done);
    std::memcpy(out.data() + done, t.value.data(), n);
  }
}

}  // namespace

void pbkdf2(Pbkdf2Prf prf, std::string_view password, std::span<const unsigned char> salt,
            std::uint32_t iterations, std::span<unsigned char> out) {
  if (prf == Pbkdf2Prf::hmacSha1)
    derive<Sha1>(password, salt, iterations, out);
  else
    derive<Sha256>(password, salt, iterations, out);
}

}  // namespace xml
