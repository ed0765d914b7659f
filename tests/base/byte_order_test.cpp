#include "base/byte_order.h"

#include <gtest/gtest.h>

#include <string>

#include "base/hex.h"
#include "codec/base64.h"

namespace {

std::string unhex(const std::string& text) { return zx::decodeHexDroppingOddLast(text); }

TEST(ByteOrder, ReversesAKnownSignature) {
  // OpenSSL's order (s then r, most significant byte first) against
  // CryptoAPI's for one GOST R 34.10-2001 signature.
  const std::string rfc =
      "54b5b0c931f094b545412a18f3255155c7fc7fa5adc046185139aa8b0eea65c6"
      "0fb357d6dc77979de718740425e8cc55dee0784f1af206dc8730ae03fbf6903c";
  const std::string cryptoApi =
      "3c90f6fb03ae3087dc06f21a4f78e0de55cce825047418e79d9777dcd657b30f"
      "c665ea0e8baa39511846c0ada57ffcc7555125f3182a4145b594f031c9b0b554";
  EXPECT_EQ(zx::reverseBytes(unhex(rfc)), unhex(cryptoApi));
  EXPECT_EQ(zx::reverseBytes(unhex(cryptoApi)), unhex(rfc));
  EXPECT_EQ(zx::reverseBytes(""), "");
  EXPECT_EQ(zx::reverseBytes(std::string("\0\1", 2)), std::string("\1\0", 2));
}

TEST(ByteOrder, SignatureBytesAreReversedEndToEnd) {
  std::string bytes;
  for (int b = 0; b < 64; ++b) bytes.push_back(static_cast<char>(b));
  // b0 b1 ... b63 is written as the Base64 of b63 ... b1 b0.
  EXPECT_EQ(
      base64encode(zx::reverseBytes(bytes), false),
      "Pz49PDs6OTg3NjU0MzIxMC8uLSwrKikoJyYlJCMiISAfHh0cGxoZGBcWFRQTEhEQDw4NDAsKCQgHBgUEAwIBAA==");
  EXPECT_EQ(zx::reverseBytes(zx::reverseBytes(bytes)), bytes);
}

}  // namespace
