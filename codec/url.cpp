#include "codec/url.h"

#include <cctype>

namespace {
constexpr char kDigits[] = "0123456789ABCDEF";

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

std::string url_encode(const std::string& data) {
  std::string text;
  text.reserve(data.size() * 3);
  for (unsigned char byte : data) {
    if (std::isalnum(byte) || byte == '-' || byte == '.' || byte == '_') {
      text.push_back(static_cast<char>(byte));
    } else {
      text.push_back('%');
      text.push_back(kDigits[byte >> 4]);
      text.push_back(kDigits[byte & 0x0F]);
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
      const int hi = hexValue(static_cast<unsigned char>(text[i + 1]));
      const int lo = hexValue(static_cast<unsigned char>(text[i + 2]));
      bytes.push_back(hi >= 0 && lo >= 0 ? static_cast<char>(hi * 16 + lo) : '?');
      i += 3;
    } else {
      bytes.push_back(c);
      ++i;
    }
  }
  return bytes;
}
