/*
 * Encodes bytes as two digits each and decodes digit pairs back; decodePairs is shared by both
 * decoders.
 */
#include "base/hex.h"

namespace zx {

namespace {

std::string decodePairs(const std::string& text) {
  std::string bytes;
  bytes.reserve(text.size() / 2 + 1);
  // The condition i + 1 < size stops before an odd last character. A pair such as "4g" gives '?',
  // while "4F" gives 4*16+15 = 79.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = hexDigitValue(static_cast<unsigned char>(text[i]));
    const int lo = hexDigitValue(static_cast<unsigned char>(text[i + 1]));
    bytes.push_back(hi >= 0 && lo >= 0 ? static_cast<char>(hi * 16 + lo) : '?');
  }
  return bytes;
}

}  // namespace

int hexDigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string encodeHex(const std::string& bytes, const char* digits) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0F]);
  }
  return text;
}

std::string lowerHexNumber(std::uint64_t value) {
  std::string text;
  // Builds the digits lowest first by inserting at the front. The do-while gives "0" for zero, and
  // 255 gives "ff".
  do {
    text.insert(text.begin(), kLowerHexDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return text;
}

std::string decodeHexDroppingOddLast(const std::string& text) { return decodePairs(text); }

std::string decodeHexMarkingOddLast(const std::string& text) {
  std::string bytes = decodePairs(text);
  if (text.size() % 2 != 0) bytes.push_back('?');
  return bytes;
}

}  // namespace zx
