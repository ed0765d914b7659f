#pragma once
// The agent's users: one "NAME:HASH" line each, HASH from
// `zandrix-agentd --hash-password`. Blank lines and lines starting with #
// are skipped.
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace agent {

class Users {
 public:
  // Reads FILE; on failure returns nothing and `error` says which line.
  static std::unique_ptr<Users> load(const std::string& path, std::string& error);

  // True when `name` is listed and `password` matches its hash. A name and
  // password already checked are remembered by a keyed digest, so that the
  // slow hash runs once per user and process, not once per request.
  bool check(const std::string& name, const std::string& password);

 private:
  std::map<std::string, std::string> hashes_;
  std::mutex lock_;  // guards known_
  std::map<std::string, std::string> known_;
  std::string cacheKey_;
};

}  // namespace agent
