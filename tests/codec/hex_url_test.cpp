/*
 * Tests the hex and URL codecs. toHex writes upper-case digit pairs. fromHex reads pairs, turns an
 * unreadable pair into "?" and drops a lone trailing character. url_encode keeps letters, digits,
 * "-", "." and "_" and writes every other byte as %XX in upper case. url_decode turns "+" into a
 * space and reads escapes in either case. A malformed escape yields "?", and an escape cut short
 * at the end is kept as written.
 */
#include <gtest/gtest.h>

#include <string>

#include "codec/hex.h"
#include "codec/url.h"

using namespace std::string_literals;

namespace {

TEST(Hex, RoundTrip) {
  const std::string cases[] = {""s, "\x00\xab\xff"s, "abc"s};
  // Round trips cover empty input, NUL and 0xFF bytes, and printable text.
  for (const auto& bytes : cases) EXPECT_EQ(fromHex(toHex(bytes)), bytes);
  EXPECT_EQ(toHex("\x00\xab\xff"s), "00ABFF");
}

TEST(Hex, DecodeTable) {
  const struct {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"ab", "\xab"s},
      {"AB", "\xab"s},
      {"0G", "?"s},
      {"G0", "?"s},
      {"ABC", "\xab"s},
      {"", ""s},
      {"AB01\n", "\xab\x01"s},
      {"AB01\r\n", "\xab\x01?"s},  // a CR LF pair is one more, unreadable byte
  };
  for (const auto& c : cases) EXPECT_EQ(fromHex(c.text), c.bytes) << c.text;
}

TEST(Url, EncodeTable) {
  const struct {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"aZ09-._", "aZ09-._"}, {"a b", "a%20b"},     {"~", "%7E"},
      {"+", "%2B"},           {"/=%", "%2F%3D%25"}, {"\x00\xff"s, "%00%FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_encode(c.bytes), c.text);
    EXPECT_EQ(url_decode(c.text), c.bytes) << c.text;
  }
}

TEST(Url, DecodeTable) {
  const struct {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"a+b", "a b"}, {"%2b%2B", "++"}, {"%zzx", "?x"},   {"50%", "50%"},
      {"5%4", "5%4"}, {"%", "%"},       {"%4%41", "?41"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_decode(c.text), c.bytes) << c.text;
}

}  // namespace
