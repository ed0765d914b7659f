/*
 * Loads the user file into a map from name to hash and checks credentials against it. load
 * validates every line, rejects duplicates and an empty list, then draws a random cache key. check
 * verifies a password with the slow hash once. After that it recognises the password by an HMAC
 * under that key, held in known_ and guarded by lock_ across concurrent requests.
 */
#include "agents/user_file.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <fstream>

#include "agents/password_hash.h"

namespace agent {
namespace {

// Computes HMAC-SHA256 of the password under the cache key. It returns an empty string on failure,
// which check treats as a mismatch.
std::string keyedDigest(const std::string& key, const std::string& password) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(password.data()), password.size(), out,
           &size) == nullptr)
    return {};
  return std::string(reinterpret_cast<char*>(out), size);
}

}  // namespace

std::unique_ptr<Users> Users::load(const std::string& path, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return nullptr;
  }
  auto users = std::make_unique<Users>();
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    // Drops the carriage return of a CRLF line ending so the hash text still validates.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::size_t colon = line.find(':');
    const std::string where = path + " line " + std::to_string(number) + ": ";
    // The first colon splits the line, so a name cannot contain one. An empty name or a hash that
    // isPasswordHash rejects stops the whole load.
    if (colon == 0 || colon == std::string::npos || !isPasswordHash(line.substr(colon + 1))) {
      error = where + "expected NAME:HASH, HASH from --hash-password";
      return nullptr;
    }
    if (!users->hashes_.emplace(line.substr(0, colon), line.substr(colon + 1)).second) {
      error = where + "the user is listed twice";
      return nullptr;
    }
  }
  // check relies on this, since it uses the first entry's hash for names that are not listed.
  if (users->hashes_.empty()) {
    error = path + " lists no user";
    return nullptr;
  }
  users->cacheKey_.assign(32, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(users->cacheKey_.data()), 32) != 1) {
    error = "no random bytes for the credential cache";
    return nullptr;
  }
  return users;
}

bool Users::check(const std::string& name, const std::string& password) {
  auto it = hashes_.find(name);
  if (it == hashes_.end()) {
    // Spend the same time as for a listed name with a wrong password.
    checkPassword(password, hashes_.begin()->second);
    return false;
  }
  const std::string digest = keyedDigest(cacheKey_, password);
  if (digest.empty()) return false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // A cache hit needs a digest of the same length whose bytes compare equal in constant time.
    auto known = known_.find(name);
    if (known != known_.end() && known->second.size() == digest.size() &&
        CRYPTO_memcmp(known->second.data(), digest.data(), digest.size()) == 0)
      return true;
  }
  // The slow check runs without the lock, so requests for other users are not held up; two
  // requests for one user may both run it.
  if (!checkPassword(password, it->second)) return false;
  std::lock_guard<std::mutex> hold(lock_);
  // Replaces any earlier digest, so the cache holds one digest per name.
  known_[name] = digest;
  return true;
}

}  // namespace agent
