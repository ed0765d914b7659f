// GOST R 34.11-94 through the provider's hash calls, against the vector
// file and against OpenSSL's md_gost94.
#include <gtest/gtest.h>

#include <random>

#include "api_handles.h"
#include "hash_vectors.h"
#include "openssl_gost.h"

namespace csptest {
namespace {

// Parameter-set OID passed through HP_OID. The array keeps its terminating NUL, so it can be
// passed as a C string.
constexpr BYTE kCryptoPro[] = "1.2.643.2.2.30.1";

// A verify-context provider of type PROV_GOST_2001_DH with a GOST R 34.11-94 hash. Members are
// destroyed in reverse order, so the hash goes before its provider.
struct HashContext {
  Prov prov;
  Hash hash;
  HashContext() {
    EXPECT_TRUE(
        CryptAcquireContextA(prov.out(), nullptr, nullptr, PROV_GOST_2001_DH, CRYPT_VERIFYCONTEXT));
    EXPECT_TRUE(CryptCreateHash(prov.get(), CALG_GR3411, 0, 0, hash.out()));
  }
  // The 128-byte buffer holds any of the 32- or 64-byte digests. Reading HP_HASHVAL finishes the
  // hash.
  std::string value() {
    BYTE buffer[128];
    DWORD length = sizeof buffer;
    EXPECT_TRUE(CryptGetHashParam(hash.get(), HP_HASHVAL, buffer, &length, 0));
    return std::string(reinterpret_cast<char*>(buffer), length);
  }
};

// The CryptoPro parameter set is chosen explicitly before any data. The input is fed in pieces of
// at most chunk bytes, so 65 bytes in chunks of 32 go as 32, 32 and 1. The do-while makes one call
// even for empty data.
std::string providerDigest(const std::string& data, std::size_t chunk) {
  HashContext c;
  EXPECT_TRUE(CryptSetHashParam(c.hash.get(), HP_OID, kCryptoPro, 0));
  std::size_t done = 0;
  do {
    const std::size_t n = std::min(chunk, data.size() - done);
    EXPECT_TRUE(CryptHashData(c.hash.get(), reinterpret_cast<const BYTE*>(data.data() + done),
                              static_cast<DWORD>(n), 0));
    done += n;
  } while (done < data.size());
  return c.value();
}

TEST(CspHash, Vectors) {
  const auto vectors = readHashVectors(std::string(ZANDRIX_TEST_SOURCE) + "/gost3411_94.vec");
  ASSERT_GE(vectors.size(), 10u);
  for (const auto& v : vectors) {
    // A chunk of size + 1 feeds the whole input in one call. A vector marked invalid carries a
    // digest the provider must not produce.
    const std::string digest = providerDigest(v.input, v.input.size() + 1);
    if (v.valid) {
      EXPECT_EQ(hex(digest), hex(v.digest)) << "vector at line " << v.line;
    } else {
      EXPECT_NE(hex(digest), hex(v.digest)) << "vector at line " << v.line;
    }
  }
}

// The fixed seed makes the data reproducible. The lengths sit around the 32-byte block edges, and
// every chunking must give OpenSSL's digest.
TEST(CspHash, AgreesWithOpenSslInAnyChunking) {
  std::mt19937 random(1234);
  for (std::size_t length : {0, 1, 31, 32, 33, 63, 64, 65, 1000, 4097}) {
    std::string data(length, '\0');
    for (char& c : data) c = static_cast<char>(random());
    for (std::size_t chunk : {1, 7, 32, 4096}) {
      EXPECT_EQ(hex(providerDigest(data, chunk)), hex(opensslDigest(data)))
          << length << " bytes in chunks of " << chunk;
    }
  }
}

// No HP_OID is set here, so the default parameters must give this fixed digest of "abc".
TEST(CspHash, DefaultParametersAreCryptoPro) {
  HashContext c;
  ASSERT_TRUE(CryptHashData(c.hash.get(), reinterpret_cast<const BYTE*>("abc"), 3, 0));
  EXPECT_EQ(hex(c.value()), "b285056dbf18d7392d7677369524dd14747459ed8143997e163b2986f92fd42c");
}

// The length query with a null buffer reports 32. A 31-byte buffer is refused with ERROR_MORE_DATA
// and also reports 32.
TEST(CspHash, LengthQueriesAndStates) {
  HashContext c;
  DWORD length = 0;
  ASSERT_TRUE(CryptGetHashParam(c.hash.get(), HP_HASHVAL, nullptr, &length, 0));
  EXPECT_EQ(length, 32u);
  BYTE small[31];
  length = sizeof small;
  EXPECT_FALSE(CryptGetHashParam(c.hash.get(), HP_HASHVAL, small, &length, 0));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(length, 32u);
  DWORD size = 0;
  length = sizeof size;
  ASSERT_TRUE(
      CryptGetHashParam(c.hash.get(), HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &length, 0));
  EXPECT_EQ(size, 32u);

  // A length query does not finish the hash; reading the value does.
  ASSERT_TRUE(CryptHashData(c.hash.get(), reinterpret_cast<const BYTE*>("ab"), 2, 0));
  // Once data has been hashed, HP_OID is refused, even with the same OID. More data is still taken
  // afterwards, so the refusal leaves the hash usable. Once the value has been read, data is
  // refused, and the value can be read again.
  EXPECT_FALSE(CryptSetHashParam(c.hash.get(), HP_OID, kCryptoPro, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
  ASSERT_TRUE(CryptHashData(c.hash.get(), reinterpret_cast<const BYTE*>("c"), 1, 0));
  EXPECT_EQ(hex(c.value()), hex(opensslDigest("abc")));
  EXPECT_FALSE(CryptHashData(c.hash.get(), reinterpret_cast<const BYTE*>("d"), 1, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
  EXPECT_EQ(hex(c.value()), hex(opensslDigest("abc")));
}

// Refusals in order: the test parameter set with NTE_BAD_DATA, a 2012 algid in a 2001 provider
// with NTE_BAD_ALGID, the RSA provider type with NTE_BAD_PROV_TYPE, and a named container without
// CRYPT_VERIFYCONTEXT with NTE_BAD_KEYSET.
TEST(CspHash, RefusedArguments) {
  HashContext c;
  const BYTE testParameters[] = "1.2.643.2.2.30.0";
  EXPECT_FALSE(CryptSetHashParam(c.hash.get(), HP_OID, testParameters, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_DATA);

  HCRYPTHASH other = 0;
  EXPECT_FALSE(CryptCreateHash(c.prov.get(), 0x8021 /* CALG_GR3411_2012_256 */, 0, 0, &other));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);

  HCRYPTPROV prov = 0;
  EXPECT_FALSE(
      CryptAcquireContextA(&prov, nullptr, nullptr, 1 /* PROV_RSA_FULL */, CRYPT_VERIFYCONTEXT));
  EXPECT_EQ(GetLastError(), NTE_BAD_PROV_TYPE);
  EXPECT_FALSE(CryptAcquireContextA(&prov, "container", nullptr, PROV_GOST_2001_DH, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
}

// Each handle kind is checked against the other, and a handle that was already released is refused
// when used again.
TEST(CspHash, StaleAndForeignHandles) {
  HCRYPTPROV prov = 0;
  ASSERT_TRUE(
      CryptAcquireContextA(&prov, nullptr, nullptr, PROV_GOST_2001_DH, CRYPT_VERIFYCONTEXT));
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptCreateHash(prov, CALG_GR3411, 0, 0, &hash));
  // A hash handle is no provider handle and the reverse.
  EXPECT_FALSE(CryptReleaseContext(hash, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_UID);
  EXPECT_FALSE(CryptDestroyHash(prov));
  EXPECT_EQ(GetLastError(), NTE_BAD_HASH);
  // The hash keeps working after its provider is released.
  ASSERT_TRUE(CryptReleaseContext(prov, 0));
  ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("abc"), 3, 0));
  ASSERT_TRUE(CryptDestroyHash(hash));
  EXPECT_FALSE(CryptDestroyHash(hash));
  EXPECT_EQ(GetLastError(), NTE_BAD_HASH);
  EXPECT_FALSE(CryptReleaseContext(prov, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_UID);
}

// GOST R 34.11-2012 through the provider types that serve it.
struct Streebog {
  ALG_ID algid;
  DWORD providerType;
  const char* vectorKey;
  const char* opensslName;
  DWORD size;
};
const Streebog kStreebog[] = {
    {CALG_GR3411_2012_256, PROV_GOST_2012_256, "digest256", "md_gost12_256", 32},
    {CALG_GR3411_2012_512, PROV_GOST_2012_512, "digest512", "md_gost12_512", 64},
};

// Like providerDigest, but with a chosen provider type and algid, and without HP_OID, since these
// hashes refuse it.
std::string streebog(const Streebog& s, const std::string& data, std::size_t chunk,
                     DWORD providerType) {
  Prov prov;
  Hash hash;
  EXPECT_TRUE(
      CryptAcquireContextA(prov.out(), nullptr, nullptr, providerType, CRYPT_VERIFYCONTEXT));
  EXPECT_TRUE(CryptCreateHash(prov.get(), s.algid, 0, 0, hash.out()));
  std::size_t done = 0;
  do {
    const std::size_t n = std::min(chunk, data.size() - done);
    EXPECT_TRUE(CryptHashData(hash.get(), reinterpret_cast<const BYTE*>(data.data() + done),
                              static_cast<DWORD>(n), 0));
    done += n;
  } while (done < data.size());
  BYTE buffer[128];
  DWORD length = sizeof buffer;
  EXPECT_TRUE(CryptGetHashParam(hash.get(), HP_HASHVAL, buffer, &length, 0));
  return std::string(reinterpret_cast<char*>(buffer), length);
}

std::string opensslStreebog(const Streebog& s, const std::string& data) {
  // The GOST engine is loaded first, so the md_gost12 names can be looked up.
  loadGostEngineAsDefault();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, EVP_get_digestbyname(s.opensslName), nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

// Each vector that has a digest for this algorithm is hashed whole in both provider types that
// serve it. It is also hashed in 7-byte pieces and compared with OpenSSL, whatever its valid flag.
TEST(CspHash2012, VectorsAgreeWithTheFileAndWithOpenSsl) {
  const auto vectors = readHashVectors(std::string(ZANDRIX_TEST_SOURCE) + "/gost3411_2012.vec");
  ASSERT_GE(vectors.size(), 8u);
  for (const Streebog& s : kStreebog) {
    for (const auto& v : vectors) {
      const auto expected = v.digests.find(s.vectorKey);
      if (expected == v.digests.end()) continue;
      SCOPED_TRACE(std::string(s.opensslName) + ", vector at line " + std::to_string(v.line));
      // In its own provider type and in the 512-bit one, which serves both.
      for (DWORD type : {s.providerType, DWORD{PROV_GOST_2012_512}}) {
        const std::string digest = streebog(s, v.input, v.input.size() + 1, type);
        if (v.valid) {
          EXPECT_EQ(hex(digest), hex(expected->second));
        } else {
          EXPECT_NE(hex(digest), hex(expected->second));
        }
      }
      EXPECT_EQ(hex(streebog(s, v.input, 7, s.providerType)), hex(opensslStreebog(s, v.input)));
    }
  }
}

// PROV_GOST_2001_DH serves only the 1994 hash, PROV_GOST_2012_256 adds the 256-bit one, and
// PROV_GOST_2012_512 serves all three. Each refusal must be NTE_BAD_ALGID.
TEST(CspHash2012, EachProviderTypeServesItsOwnGenerationAndOlder) {
  struct Case {
    DWORD type;
    ALG_ID algid;
    bool served;
  };
  for (const Case& c : std::vector<Case>{
           {PROV_GOST_2001_DH, CALG_GR3411, true},
           {PROV_GOST_2001_DH, CALG_GR3411_2012_256, false},
           {PROV_GOST_2001_DH, CALG_GR3411_2012_512, false},
           {PROV_GOST_2012_256, CALG_GR3411, true},
           {PROV_GOST_2012_256, CALG_GR3411_2012_256, true},
           {PROV_GOST_2012_256, CALG_GR3411_2012_512, false},
           {PROV_GOST_2012_512, CALG_GR3411, true},
           {PROV_GOST_2012_512, CALG_GR3411_2012_256, true},
           {PROV_GOST_2012_512, CALG_GR3411_2012_512, true},
       }) {
    SCOPED_TRACE("type " + std::to_string(c.type) + ", algid " + std::to_string(c.algid));
    Prov prov;
    ASSERT_TRUE(CryptAcquireContextA(prov.out(), nullptr, nullptr, c.type, CRYPT_VERIFYCONTEXT));
    Hash hash;
    // Comparing with FALSE turns the BOOL result into a bool that can be compared with served.
    EXPECT_EQ(CryptCreateHash(prov.get(), c.algid, 0, 0, hash.out()) != FALSE, c.served);
    if (!c.served) {
      EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
    }
  }
}

TEST(CspHash2012, ParametersOfAStreebogHash) {
  for (const Streebog& s : kStreebog) {
    SCOPED_TRACE(s.opensslName);
    Prov prov;
    Hash hash;
    ASSERT_TRUE(
        CryptAcquireContextA(prov.out(), nullptr, nullptr, s.providerType, CRYPT_VERIFYCONTEXT));
    ASSERT_TRUE(CryptCreateHash(prov.get(), s.algid, 0, 0, hash.out()));
    // GOST R 34.11-2012 has no parameter sets, the CryptoPro one included.
    EXPECT_FALSE(CryptSetHashParam(hash.get(), HP_OID, kCryptoPro, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
    DWORD value = 0;
    DWORD length = sizeof value;
    ASSERT_TRUE(
        CryptGetHashParam(hash.get(), HP_ALGID, reinterpret_cast<BYTE*>(&value), &length, 0));
    EXPECT_EQ(value, s.algid);
    // length is reused from the HP_ALGID read for a second DWORD value.
    ASSERT_TRUE(
        CryptGetHashParam(hash.get(), HP_HASHSIZE, reinterpret_cast<BYTE*>(&value), &length, 0));
    EXPECT_EQ(value, s.size);
    length = 0;
    ASSERT_TRUE(CryptGetHashParam(hash.get(), HP_HASHVAL, nullptr, &length, 0));
    EXPECT_EQ(length, s.size);
  }
}

}  // namespace
}  // namespace csptest
