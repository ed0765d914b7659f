#pragma once
// Salted, slow password hashes for the agent's user file:
// "pbkdf2-sha256$ITERATIONS$SALT$KEY", salt and key in HEX.
#include <string>

namespace agent {

// A new hash of `password` with a fresh random salt; empty if OpenSSL fails.
std::string hashPassword(const std::string& password);

// True when `password` gives `stored`. The comparison takes the same time
// wherever the bytes differ. A malformed `stored` never matches.
bool checkPassword(const std::string& password, const std::string& stored);

// True when `stored` has the shape hashPassword writes.
bool isPasswordHash(const std::string& stored);

}  // namespace agent
