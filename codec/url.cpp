/*
 * Form-encodes and decodes byte strings in one pass each, without reporting errors; malformed
 * escapes decode to "?" instead of failing.
 */
#include "codec/url.h"

#include <cctype>

#include "base/hex.h"

std::string url_encode(const std::string& data) {
  std::string text;
  // Each byte takes at most three characters, so this one reservation covers the worst case.
  text.reserve(data.size() * 3);
  for (unsigned char byte : data) {
    // Passing unsigned char keeps std::isalnum within its defined range; its result follows the
    // current C locale.
    if (std::isalnum(byte) || byte == '-' || byte == '.' || byte == '_') {
      text.push_back(static_cast<char>(byte));
    } else {
      text.push_back('%');
      text.push_back(zx::kUpperHexDigits[byte >> 4]);
      text.push_back(zx::kUpperHexDigits[byte & 0x0F]);
    }
  }
  return text;
}

std::string url_decode(const std::string& text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
      ++i;
    } else if (c == '%' && text.size() - i >= 3) {
      const int hi = zx::hexDigitValue(static_cast<unsigned char>(text[i + 1]));
      const int lo = zx::hexDigitValue(static_cast<unsigned char>(text[i + 2]));
      bytes.push_back(hi >= 0 && lo >= 0 ? static_cast<char>(hi * 16 + lo) : '?');
      i += 3;
    } else {
      bytes.push_back(c);
      ++i;
    }
  }
  return bytes;
}
