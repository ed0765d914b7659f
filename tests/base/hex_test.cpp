/*
 * Checks the hex helpers. The two decoders agree except on an odd last character, which one drops
 * and the other marks with "?". Encoding is upper case unless lower-case digits are passed.
 * Numbers print in lower case with no leading zeros.
 */
#include "base/hex.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Hex, DecodersDifferOnlyInAnOddLastCharacter) {
  struct Case {
    std::string text, dropping, marking;
  };
  // Each pair that is not two hex digits decodes to "?", as "0GG0" gives two of them.
  const Case cases[] = {
      {"", "", ""},
      {"abAB09", "\xAB\xAB\x09", "\xAB\xAB\x09"},
      {"0GG0", "??", "??"},
      {"ABC", "\xAB", "\xAB?"},
      {"A", "", "?"},
      {"0", "", "?"},
      // A byte that is a digit only in some locales' upper-casing.
      {"\xE0\xE1", "?", "?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zx::decodeHexDroppingOddLast(c.text), c.dropping) << c.text;
    EXPECT_EQ(zx::decodeHexMarkingOddLast(c.text), c.marking) << c.text;
  }
}

TEST(Hex, EncodesUpperCaseAndRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string text = zx::encodeHex(all);
  EXPECT_EQ(text.substr(0, 6), "000102");
  EXPECT_EQ(text.substr(text.size() - 4), "FEFF");
  EXPECT_EQ(zx::decodeHexDroppingOddLast(text), all);
  EXPECT_EQ(zx::encodeHex("\xAB\x0F", zx::kLowerHexDigits), "ab0f");
  EXPECT_EQ(zx::encodeHex(""), "");
}

TEST(Hex, NumbersInLowerCaseWithoutLeadingZeros) {
  EXPECT_EQ(zx::lowerHexNumber(0), "0");
  EXPECT_EQ(zx::lowerHexNumber(0x8009001d), "8009001d");
  EXPECT_EQ(zx::lowerHexNumber(0xffffffffffffffffULL), "ffffffffffffffff");
}

}  // namespace
