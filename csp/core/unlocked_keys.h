#pragma once
// Keys of PIN-protected containers, kept open in memory for a while, so that
// a long-lived process (the HTTP agent) pays the PIN's key derivation once
// per container instead of once per signature.
//
// An entry holds the opened key, the digest of the container bytes it came
// from, and a salted digest of the PIN that opened it; never the PIN. A
// request reuses an entry only for the same container bytes and a PIN whose
// salted digest matches (compared in constant time); anything else goes the
// whole way through openKey, so a wrong PIN, a changed or damaged container
// fail exactly as they would without the cache. Entries are bounded in
// number and in age, live only in this process's memory, and are never
// written anywhere.
#include <string>

#include "core/openssl_ptr.h"

namespace zxcsp {

// openKey(container, pin), served from the cache where it can be.
EvpPkey openKeyCached(const std::string& container, const std::string& pin);

// Limits of the cache.
inline constexpr std::size_t kUnlockedKeysMax = 16;
inline constexpr int kUnlockedKeySeconds = 300;

}  // namespace zxcsp
