/*
 * Converts bytes to and from Base64 text. The pointer functions follow a two-call pattern: a call
 * with a null output only reports the needed length through *outLength, and a second call with a
 * buffer of that capacity does the work. The std::string overloads size a zero-filled buffer first
 * and turn any allocation or codec failure into an empty result. Decoding skips every byte outside
 * the alphabet and "=", so line breaks and spaces are ignored.
 */
#include "codec/base64.h"

#include <new>
#include <stdexcept>

namespace {

// Index 0 to 63 maps a 6-bit value to its character; the literal's trailing NUL is never indexed.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool isSignificant(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// The string functions report a buffer they cannot get as an empty result,
// never as an exception.
bool workingBuffer(std::string& buffer, std::size_t size) {
  try {
    buffer.assign(size, '\0');
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return false;
}

}  // namespace

// Returns 0 for "=", and the decoder tests for "=" by the raw character, so that zero never stands
// in for padding.
unsigned char ascii2byte64(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;
}

bool base64encode(const unsigned char* data, unsigned long length, unsigned char* out,
                  unsigned long* outLength) {
  // Every started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  const unsigned long needed = (length + 2) / 3 * 4;
  const unsigned long capacity = *outLength;
  *outLength = needed;
  // The length is reported before the capacity check, so a caller learns it even when the buffer
  // is too small.
  if (out == nullptr) return true;
  if (capacity < needed) return false;

  unsigned long i = 0;
  for (; i + 3 <= length; i += 3) {
    const unsigned b0 = data[i], b1 = data[i + 1], b2 = data[i + 2];
    *out++ = kAlphabet[b0 >> 2];
    *out++ = kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
    *out++ = kAlphabet[((b1 & 0x0F) << 2) | (b2 >> 6)];
    *out++ = kAlphabet[b2 & 0x3F];
  }
  // One leftover byte, e.g. 0x4D, yields "TQ==": 0x4D >> 2 = 19 is 'T' and (0x4D & 3) << 4 = 16 is
  // 'Q'.
  if (length - i == 1) {
    const unsigned b0 = data[i];
    *out++ = kAlphabet[b0 >> 2];
    *out++ = kAlphabet[(b0 & 0x03) << 4];
    *out++ = '=';
    *out++ = '=';
  } else if (length - i == 2) {
    const unsigned b0 = data[i], b1 = data[i + 1];
    *out++ = kAlphabet[b0 >> 2];
    *out++ = kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
    *out++ = kAlphabet[(b1 & 0x0F) << 2];
    *out++ = '=';
  }
  return true;
}

bool base64decode(const unsigned char* data, unsigned long length, unsigned char* out,
                  unsigned long* outLength) {
  if (length == 0) {
    *outLength = 0;
    return true;
  }
  unsigned long significant = 0, pads = 0;
  for (unsigned long i = 0; i < length; ++i) {
    if (isSignificant(data[i])) {
      ++significant;
    } else if (data[i] == '=') {
      ++pads;
    }
  }
  // "QQ=" fails here: 2 significant characters plus 1 pad is not a multiple of four.
  if ((significant + pads) % 4 != 0 || pads > 2) return false;

  // "TQ==" gives 4 * 3 / 4 - 2 = 1 byte, and "TWFu" gives 3.
  const unsigned long needed = (significant + pads) * 3 / 4 - pads;
  const unsigned long capacity = *outLength;
  *outLength = needed;
  if (out == nullptr) return true;
  if (capacity < needed) return false;

  // Groups of four significant or pad characters. A pad that stands inside
  // the text instead of at its end could make the group rule yield more bytes
  // than were counted, so every write is bounded by the computed length.
  unsigned char group[4];
  int filled = 0;
  unsigned long written = 0;
  auto put = [&](unsigned char byte) {
    if (written < needed) out[written++] = byte;
  };
  for (unsigned long i = 0; i < length; ++i) {
    const unsigned char c = data[i];
    if (!isSignificant(c) && c != '=') continue;
    group[filled++] = c;
    if (filled < 4) continue;
    filled = 0;
    const unsigned s0 = ascii2byte64(group[0]), s1 = ascii2byte64(group[1]),
                   s2 = ascii2byte64(group[2]), s3 = ascii2byte64(group[3]);
    put(static_cast<unsigned char>((s0 << 2) | (s1 >> 4)));
    // A pad in the third slot ends the group after one byte, and a pad in the fourth slot ends it
    // after two.
    if (group[2] == '=') continue;
    put(static_cast<unsigned char>(((s1 & 0x0F) << 4) | (s2 >> 2)));
    if (group[3] == '=') continue;
    put(static_cast<unsigned char>(((s2 & 0x03) << 6) | s3));
  }
  // Misplaced pads can also yield fewer bytes: report only what was decoded.
  *outLength = written;
  return true;
}

std::string base64encode(const std::string& data, bool stripPadding) {
  unsigned long size = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  base64encode(bytes, data.size(), nullptr, &size);
  std::string text;
  // An allocation failure returns empty text, the same as encoding empty input.
  if (!workingBuffer(text, size)) return {};
  if (!base64encode(bytes, data.size(), reinterpret_cast<unsigned char*>(text.data()), &size))
    return {};
  if (stripPadding) {
    const auto pad = text.find('=');
    // Padding appears only at the end, so cutting at the first "=" drops just the padding.
    if (pad != std::string::npos) text.resize(pad);
  }
  return text;
}

std::string base64decode(const std::string& text) {
  // The output is never longer than the input.
  std::string bytes;
  if (!workingBuffer(bytes, text.size())) return {};
  unsigned long size = bytes.size();
  if (!base64decode(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    reinterpret_cast<unsigned char*>(bytes.data()), &size))
    return {};
  // size now holds the count actually written, which trims the zero-filled buffer; invalid text
  // has already become an empty string, the same as the result of decoding "".
  bytes.resize(size);
  return bytes;
}
