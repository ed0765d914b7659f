#include "codec/hex.h"

#include <cctype>

namespace {
constexpr char kDigits[] = "0123456789ABCDEF";

int digitValue(unsigned char upper) { return upper <= '9' ? upper - '0' : upper - 'A' + 10; }
}  // namespace

std::string toHex(const std::string& data) {
  std::string text;
  text.reserve(data.size() * 2);
  for (unsigned char byte : data) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

std::string fromHex(const std::string& text) {
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const auto hi = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(text[i])));
    const auto lo =
        static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(text[i + 1])));
    if (std::isxdigit(hi) && std::isxdigit(lo)) {
      bytes.push_back(static_cast<char>(digitValue(hi) * 16 + digitValue(lo)));
    } else {
      bytes.push_back('?');
    }
  }
  return bytes;
}
