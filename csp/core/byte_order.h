#pragma once
// CryptoAPI holds GOST signatures and integers least significant byte first;
// OpenSSL and XML-DSig hold them most significant byte first. Every change
// between the two orders goes through this function.
#include <string>

namespace zxcsp {

std::string reversed(std::string bytes);

}  // namespace zxcsp
