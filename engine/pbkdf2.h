#pragma once
// PBKDF2 (RFC 8018, 5.2) with HMAC-SHA-1 or HMAC-SHA-256 as the
// pseudorandom function, for decrypting PKCS#8 keys.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace xml {

enum class Pbkdf2Prf { hmacSha1, hmacSha256 };

// Fills `out` with the key derived from `password` and `salt` in
// `iterations` rounds (at least 1). Any length of `out` is served; the
// password may hold any bytes. Every intermediate value is cleansed.
void pbkdf2(Pbkdf2Prf prf, std::string_view password, std::span<const unsigned char> salt,
            std::uint32_t iterations, std::span<unsigned char> out);

}  // namespace xml
