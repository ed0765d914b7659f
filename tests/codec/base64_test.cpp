/*
 * Tests the Base64 codec in two forms. The string functions are base64encode(bytes, stripPadding)
 * and base64decode(text), where "" marks invalid text. The raw buffer functions follow a size
 * protocol: with a null output they report the needed length. With too small a buffer they return
 * false, report the needed length and write nothing. For invalid text they return false and leave
 * the length as it was. The character mapping of ascii2byte64 is checked last.
 */
#include "codec/base64.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace {

// Round trips: the encoding of each value and back again.
struct RoundTrip {
  std::string bytes;
  std::string text;
};
// Standard alphabet, padded with "=" to a multiple of four: 1 byte gives two pads ("Zg=="), 2
// bytes one pad, 3 bytes none. The last entry produces "+" and "/".
const RoundTrip kRoundTrips[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\x00"s, "AA=="},
    {"\x00\xff\x7f\x80"s, "AP9/gA=="},
    {"\xfb\xff\xbf"s, "+/+/"},
};

TEST(Base64, RoundTripTable) {
  for (const auto& [bytes, text] : kRoundTrips) {
    EXPECT_EQ(base64encode(bytes, false), text) << text;
    EXPECT_EQ(base64decode(text), bytes) << text;
  }
}

TEST(Base64, StripPaddingCutsAtFirstPad) {
  // With stripPadding true the trailing pads go: "Zg==" becomes "Zg". Text without pads is
  // unchanged.
  EXPECT_EQ(base64encode("f", true), "Zg");
  EXPECT_EQ(base64encode("fo", true), "Zm8");
  EXPECT_EQ(base64encode("foo", true), "Zm9v");
}

// Decoder inputs: what each one yields ("" for invalid text).
struct DecodeCase {
  const char* why;
  std::string text;
  std::string bytes;
};
// Whitespace and bytes of 0x80 and above are skipped, even inside a four-character group. Unused
// low bits of the last character are ignored: "Zh==" decodes like "Zg==". Invalid cases: a
// significant length that is not a multiple of four, more than two pads, and the URL-safe "-" and
// "_".
const DecodeCase kDecodeCases[] = {
    {"line ends, CR and spaces are skipped", "Zm9v\r\nYmFy \t", "foobar"},
    {"skipped bytes may stand inside a group", "Zm\n9v", "foo"},
    {"password line with CR LF", "c2VjcmV0\r", "secret"},
    {"bytes of 0x80 and above are skipped",
     "Zm\xc3\xa9"
     "9v",
     "foo"},
    {"non-canonical last character is accepted", "Zh==", "f"},
    // [invalid]
    {"unpadded text of the wrong length", "Zg", ""},
    {"three pad characters", "Z===", ""},
    {"three pad characters spread out", "Zg==Zg=A", ""},
    {"URL-safe alphabet loses - and _", "-_-_", ""},
    {"a lone significant character", "A", ""},
};

TEST(Base64, DecodeTable) {
  for (const auto& c : kDecodeCases) EXPECT_EQ(base64decode(c.text), c.bytes) << c.why;
}

// The encoded size is 4 × ceil(n / 3): 0 bytes give 0, 1 to 3 bytes give 4, and 4 bytes give 8. A
// capacity of 7 for the 8 needed fails, reports 8 and leaves the buffer untouched.
TEST(Base64, RawEncoderSizeQueryAndCapacity) {
  const unsigned char data[] = {1, 2, 3, 4};
  const unsigned long expected[] = {0, 4, 4, 4, 8};
  for (unsigned long n = 0; n <= 4; ++n) {
    unsigned long size = 0;
    ASSERT_TRUE(base64encode(data, n, nullptr, &size));
    EXPECT_EQ(size, expected[n]);
  }
  unsigned char out[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  unsigned long size = 7;
  EXPECT_FALSE(base64encode(data, 4, out, &size));
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(out[0], 'x') << "nothing is written when the buffer is too small";
  size = 8;
  EXPECT_TRUE(base64encode(data, 4, out, &size));
  // The raw encoder keeps the padding: bytes 1, 2, 3, 4 give "AQIDBA==".
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size), "AQIDBA==");
}

// "Zm9vYg==" decodes to the 4 bytes "foob". A capacity of 3 fails and reports 4. The 2-character
// "Zg" fails the length rule, and the length stays 123. Empty input succeeds with length 0.
TEST(Base64, RawDecoderProtocol) {
  const std::string text = "Zm9vYg==";
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  unsigned long size = 0;
  ASSERT_TRUE(base64decode(in, text.size(), nullptr, &size));
  EXPECT_EQ(size, 4u);

  unsigned char out[4] = {};
  size = 3;
  EXPECT_FALSE(base64decode(in, text.size(), out, &size));
  EXPECT_EQ(size, 4u);

  size = 123;
  const unsigned char bad[] = {'Z', 'g'};
  EXPECT_FALSE(base64decode(bad, 2, out, &size));
  EXPECT_EQ(size, 123u) << "an invalid text leaves the length unchanged";

  size = 0;
  EXPECT_TRUE(base64decode(in, 0, nullptr, &size));
  EXPECT_EQ(size, 0u);
}

// The texts are 8 characters long and hold at most two pads, so the size query accepts them. The
// buffer is filled with 0xEE first, so any byte written past the computed length would show.
TEST(Base64, MisplacedPadsNeverOverrunTheComputedLength) {
  // Pads inside the text pass the length rule; the output stays within the
  // computed length and holds only decoded bytes.
  for (const std::string text : {"=AAAAAAA", "A=AAAAAA", "AA==AAAA", "AAA=AAAA"}) {
    unsigned long size = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    ASSERT_TRUE(base64decode(in, text.size(), nullptr, &size)) << text;
    const unsigned long computed = size;
    unsigned char out[16];
    std::fill(std::begin(out), std::end(out), 0xEE);
    ASSERT_TRUE(base64decode(in, text.size(), out, &size)) << text;
    EXPECT_LE(size, computed) << text;
    for (unsigned long i = computed; i < sizeof out; ++i) EXPECT_EQ(out[i], 0xEE) << text;
  }
}

// Values are positions in the alphabet: A is 0, a is 26, 0 is 52, + is 62 and / is 63. "=" and "-"
// also give 0, so 0 alone does not tell an 'A' from a character outside the alphabet.
TEST(Base64, CharacterValues) {
  EXPECT_EQ(ascii2byte64('A'), 0);
  EXPECT_EQ(ascii2byte64('a'), 26);
  EXPECT_EQ(ascii2byte64('0'), 52);
  EXPECT_EQ(ascii2byte64('+'), 62);
  EXPECT_EQ(ascii2byte64('/'), 63);
  EXPECT_EQ(ascii2byte64('='), 0);
  EXPECT_EQ(ascii2byte64('-'), 0);
}

}  // namespace
