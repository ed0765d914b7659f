#pragma once
// CryptoAPI holds GOST signatures and integers least significant byte first;
// OpenSSL and XML-DSig hold them most significant byte first. Every change
// between the two orders goes through this function.
#include <string>

namespace zx {

// `bytes` end to end: the last byte first.
std::string reverseBytes(std::string bytes);

}  // namespace zx
