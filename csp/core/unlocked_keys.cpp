#include "core/unlocked_keys.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <list>
#include <mutex>

#include "core/error.h"
#include "core/key_container.h"

namespace zxcsp {
namespace {

using Digest = std::array<unsigned char, 32>;
using Clock = std::chrono::steady_clock;

struct Entry {
  Digest container;
  std::array<unsigned char, 16> salt;
  Digest pinCheck;
  EvpPkey key;
  Clock::time_point opened;
};

bool sha256(const std::string& first, const std::string& second, Digest& out) {
  EvpMdCtx ctx{EVP_MD_CTX_new()};
  return ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1 &&
         EVP_DigestUpdate(ctx.get(), first.data(), first.size()) == 1 &&
         EVP_DigestUpdate(ctx.get(), second.data(), second.size()) == 1 &&
         EVP_DigestFinal_ex(ctx.get(), out.data(), nullptr) == 1;
}

bool pinCheck(const Entry& entry, const std::string& pin, Digest& out) {
  return sha256(std::string(reinterpret_cast<const char*>(entry.salt.data()), entry.salt.size()),
                pin, out);
}

EvpPkey share(EVP_PKEY* key) {
  if (EVP_PKEY_up_ref(key) != 1) throwCspError(NTE_NO_MEMORY);
  return EvpPkey{key};
}

class UnlockedKeys {
 public:
  EvpPkey open(const std::string& container, const std::string& pin) {
    Digest id;
    if (!sha256(container, "", id)) return openKey(container, pin);
    {
      std::lock_guard lock(mutex_);
      dropExpired();
      for (const Entry& entry : entries_) {
        Digest check;
        if (entry.container != id || !pinCheck(entry, pin, check)) continue;
        if (CRYPTO_memcmp(check.data(), entry.pinCheck.data(), check.size()) == 0)
          return share(entry.key.get());
      }
    }
    // Opened outside the lock: the key derivation is the slow part, and
    // other containers need not wait for it.
    EvpPkey key = openKey(container, pin);
    remember(id, pin, key.get());
    return key;
  }

 private:
  void dropExpired() {
    const auto oldest = Clock::now() - std::chrono::seconds(kUnlockedKeySeconds);
    entries_.remove_if([&](const Entry& e) { return e.opened < oldest; });
  }

  // A key that cannot be remembered is still returned: the cache only saves
  // time.
  void remember(const Digest& id, const std::string& pin, EVP_PKEY* key) {
    Entry entry{id, {}, {}, nullptr, Clock::now()};
    if (RAND_bytes(entry.salt.data(), static_cast<int>(entry.salt.size())) != 1 ||
        !pinCheck(entry, pin, entry.pinCheck) || EVP_PKEY_up_ref(key) != 1)
      return;
    entry.key.reset(key);
    std::lock_guard lock(mutex_);
    entries_.remove_if([&](const Entry& e) { return e.container == id; });
    while (entries_.size() >= kUnlockedKeysMax) entries_.pop_front();
    entries_.push_back(std::move(entry));
  }

  std::mutex mutex_;
  std::list<Entry> entries_;  // oldest first
};

}  // namespace

EvpPkey openKeyCached(const std::string& container, const std::string& pin) {
  // Never destroyed: keys of the GOST engine must not be freed after the
  // engine has gone at exit, and the process's end releases the memory.
  static UnlockedKeys* const cache = new UnlockedKeys;
  return cache->open(container, pin);
}

}  // namespace zxcsp
