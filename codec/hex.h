#pragma once
// Hexadecimal text of byte strings.
#include <string>

// Two upper-case digits per byte, high half first.
std::string toHex(const std::string& data);
// Pairs of digits (either case) give one byte; a pair that is not two digits
// gives "?"; an odd last character is dropped.
std::string fromHex(const std::string& text);
