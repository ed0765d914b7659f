#pragma once
// Hexadecimal digits of byte strings and numbers. Digits are read in either
// case; nothing here depends on the locale.
#include <cstdint>
#include <string>

namespace zx {

inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

// The value of one hexadecimal digit, or -1 for any other character.
int hexDigitValue(unsigned char c);

// Two digits per byte, high half first, from `digits` (upper case unless
// kLowerHexDigits is given).
std::string encodeHex(const std::string& bytes, const char* digits = kUpperHexDigits);
// The digits of `value` in lower case without leading zeros ("0" for zero).
std::string lowerHexNumber(std::uint64_t value);

// Both decoders take the text in pairs from the start: two digits give one
// byte, any other pair gives "?". They differ only in an odd last character:
// the first drops it, the second gives one more "?" for it.
std::string decodeHexDroppingOddLast(const std::string& text);
std::string decodeHexMarkingOddLast(const std::string& text);

}  // namespace zx
