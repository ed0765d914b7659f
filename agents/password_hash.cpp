/*
 * Writes and checks PBKDF2-HMAC-SHA256 password hashes through OpenSSL. hashPassword draws a
 * random salt, derives the key, and joins scheme, iteration count, salt and key with '$'.
 * checkPassword parses that text back, derives again with the stored salt, count and key length,
 * and compares the two keys in constant time.
 */
#include "agents/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <charconv>
#include <string>

#include "codec/hex.h"

namespace agent {
namespace {

constexpr const char* kScheme = "pbkdf2-sha256";
// OWASP's figure for PBKDF2-HMAC-SHA256 (2023).
constexpr unsigned kIterations = 600000;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kKeyBytes = 32;
// This is the highest count parse accepts, so a stored hash cannot demand an arbitrarily long
// derivation.
constexpr unsigned kMaxIterations = 100000000;

struct Parsed {
  unsigned iterations = 0;
  std::string salt, key;
};

bool isHexText(const std::string& text) {
  if (text.empty() || text.size() % 2 != 0) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// After the prefix, the count runs to the next '$' and the salt to the one after; the key is all
// the rest, so a further '$' fails isHexText. Example: "pbkdf2-sha256$600000$ab12$cd34" gives
// 600000 iterations, salt bytes ab 12 and key bytes cd 34.
bool parse(const std::string& stored, Parsed& out) {
  const std::string prefix = std::string(kScheme) + "$";
  if (stored.rfind(prefix, 0) != 0) return false;
  const std::size_t a = prefix.size();
  const std::size_t b = stored.find('$', a);
  if (b == std::string::npos) return false;
  const std::size_t c = stored.find('$', b + 1);
  if (c == std::string::npos) return false;
  // The count must be digits only and lie between 1 and kMaxIterations.
  auto [end, ec] = std::from_chars(stored.data() + a, stored.data() + b, out.iterations);
  if (ec != std::errc() || end != stored.data() + b || out.iterations == 0 ||
      out.iterations > kMaxIterations)
    return false;
  const std::string salt = stored.substr(b + 1, c - b - 1);
  const std::string key = stored.substr(c + 1);
  if (!isHexText(salt) || !isHexText(key)) return false;
  out.salt = fromHex(salt);
  out.key = fromHex(key);
  return true;
}

bool derive(const std::string& password, const std::string& salt, unsigned iterations,
            std::size_t size, std::string& key) {
  // The buffer is sized first, and PBKDF2 writes exactly size bytes into it.
  key.assign(size, '\0');
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                           reinterpret_cast<const unsigned char*>(salt.data()),
                           static_cast<int>(salt.size()), static_cast<int>(iterations),
                           EVP_sha256(), static_cast<int>(size),
                           reinterpret_cast<unsigned char*>(key.data())) == 1;
}

}  // namespace

std::string hashPassword(const std::string& password) {
  std::string salt(kSaltBytes, '\0'), key;
  // Both failure paths return an empty string, which parse rejects, so it can never match a
  // password later.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltBytes) != 1) return {};
  if (!derive(password, salt, kIterations, kKeyBytes, key)) return {};
  // The 16 salt bytes and 32 key bytes become 32 and 64 HEX digits.
  return std::string(kScheme) + "$" + std::to_string(kIterations) + "$" + toHex(salt) + "$" +
         toHex(key);
}

bool checkPassword(const std::string& password, const std::string& stored) {
  Parsed parsed;
  if (!parse(stored, parsed)) return false;
  std::string key;
  // Deriving to the stored key's length makes both buffers the same size for CRYPTO_memcmp.
  if (!derive(password, parsed.salt, parsed.iterations, parsed.key.size(), key)) return false;
  return CRYPTO_memcmp(key.data(), parsed.key.data(), key.size()) == 0;
}

bool isPasswordHash(const std::string& stored) {
  Parsed parsed;
  return parse(stored, parsed);
}

}  // namespace agent
