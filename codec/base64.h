#pragma once
// Base64 (RFC 4648, standard alphabet, "=" padding, no line breaks).
#include <string>

// 6-bit value of one Base64 character; every byte outside the alphabet
// ("=" included) gives 0.
unsigned char ascii2byte64(unsigned char c);

// Raw codecs with size query. On entry *outLength is the capacity of `out`;
// on return it holds the exact output length. A null `out` only queries the
// size. A capacity below the output length returns false and writes nothing.
bool base64encode(const unsigned char* data, unsigned long length, unsigned char* out,
                  unsigned long* outLength);
// Skips every byte that is neither in the alphabet nor "=". Fails (leaving
// *outLength unchanged) when the significant characters plus padding are not
// a multiple of four or there are more than two "=".
bool base64decode(const unsigned char* data, unsigned long length, unsigned char* out,
                  unsigned long* outLength);

// Encoded text of `data`; with stripPadding the text is cut at its first "=".
std::string base64encode(const std::string& data, bool stripPadding);
// Decoded bytes, or an empty string when `text` is not valid Base64.
std::string base64decode(const std::string& text);
