// GOST R 34.10-2001 through the provider: signatures reversed against
// OpenSSL in both directions, key containers and their PINs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "api_handles.h"
#include "openssl_gost.h"

namespace csptest {
namespace {

// The data that sign() signs and that most verify() calls check.
const std::string kData = "<SignedInfo>some canonical bytes</SignedInfo>";

// One temporary home serves the whole suite. It holds the GOST fixture, a key made without a PIN
// in "My", and the fixture certificate imported without its key into "Certs". SetUp points HOME at
// it before each test.
class CspSignature : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new TempHome;
    importGostFixture(*home_);
    noPinThumbprint_ = genkey(*home_, "My", "CN=No Pin, O=Example, C=RU", "");
    const auto r = home_->tool({"import", "--store", "Certs", "--cert", kKeys + "/gost.crt"});
    // In a static set-up, this ASSERT only returns from SetUpTestSuite when the import fails.
    ASSERT_EQ(r.exitCode(), 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }
  void SetUp() override { setenv("HOME", home_->path().c_str(), 1); }

  static Context find(HCERTSTORE store, const std::string& thumbprintHex) {
    return findByThumbprint(store, unhex(thumbprintHex));
  }

  // Signs kData with the key of the certificate; empty on failure, with
  // GetLastError telling why. `pin` null: no PIN is given.
  static std::string sign(const std::string& thumbprintHex, const char* pin,
                          const wchar_t* storeName = L"My") {
    // Steps: find the certificate, take its private key silently, set the PIN if one is given, and
    // hash kData. Signing uses two calls, first for the length and then for the signature. Any
    // failure returns "" with GetLastError from the call that failed.
    Store store = openStore(storeName);
    Context cert = find(store.get(), thumbprintHex);
    if (!cert) return {};
    Prov prov;
    DWORD keySpec = 0;
    if (!CryptAcquireCertificatePrivateKey(cert.get(), CRYPT_ACQUIRE_SILENT_FLAG, nullptr,
                                           prov.out(), &keySpec, nullptr)) {
      return {};
    }
    EXPECT_EQ(keySpec, AT_KEYEXCHANGE);
    if (pin != nullptr &&
        !CryptSetProvParam(prov.get(), PP_KEYEXCHANGE_PIN, reinterpret_cast<const BYTE*>(pin), 0)) {
      return {};
    }
    Hash hash;
    EXPECT_TRUE(CryptCreateHash(prov.get(), CALG_GR3411, 0, 0, hash.out()));
    EXPECT_TRUE(CryptHashData(hash.get(), reinterpret_cast<const BYTE*>(kData.data()),
                              static_cast<DWORD>(kData.size()), 0));
    DWORD length = 0;
    if (!CryptSignHashA(hash.get(), AT_KEYEXCHANGE, nullptr, 0, nullptr, &length)) return {};
    std::string signature(length, '\0');
    if (!CryptSignHashA(hash.get(), AT_KEYEXCHANGE, nullptr, 0,
                        reinterpret_cast<BYTE*>(signature.data()), &length)) {
      return {};
    }
    signature.resize(length);
    return signature;
  }

  // CryptVerifySignatureA of `signature` over `data` with the fixture
  // certificate's public key; GetLastError tells why on false.
  static bool verify(const std::string& data, const std::string& signature) {
    // A fresh verify-context and hash are used on each call. The key is the fixture certificate's
    // public key from "Certs".
    Store store = openStore(L"Certs");
    Context cert = find(store.get(), kGostThumbprint);
    EXPECT_TRUE(cert);
    Prov prov;
    EXPECT_TRUE(
        CryptAcquireContextA(prov.out(), nullptr, nullptr, PROV_GOST_2001_DH, CRYPT_VERIFYCONTEXT));
    Hash hash;
    EXPECT_TRUE(CryptCreateHash(prov.get(), CALG_GR3411, 0, 0, hash.out()));
    EXPECT_TRUE(CryptHashData(hash.get(), reinterpret_cast<const BYTE*>(data.data()),
                              static_cast<DWORD>(data.size()), 0));
    Key key;
    EXPECT_TRUE(
        CryptImportPublicKeyInfo(prov.get(), 0, &cert->pCertInfo->SubjectPublicKeyInfo, key.out()));
    return CryptVerifySignatureA(hash.get(), reinterpret_cast<const BYTE*>(signature.data()),
                                 static_cast<DWORD>(signature.size()), key.get(), nullptr, 0);
  }

  static inline TempHome* home_ = nullptr;
  static inline std::string noPinThumbprint_;
};

// The provider's signature is OpenSSL's in reversed byte order. The reversed bytes verify, the
// bytes as given do not, and neither does altered data. 968 prints the last error in hex when the
// size is wrong.
TEST_F(CspSignature, ProviderSignatureReversedVerifiesWithOpenSsl) {
  const std::string signature = sign(kGostThumbprint, gostPin().c_str());
  ASSERT_EQ(signature.size(), 64u) << std::hex << GetLastError();
  Cert cert = fixtureCert();
  EXPECT_TRUE(opensslVerify(cert.get(), kData, reverseBytes(signature)));
  EXPECT_FALSE(opensslVerify(cert.get(), kData, signature));
  EXPECT_FALSE(opensslVerify(cert.get(), kData + " ", reverseBytes(signature)));
  // And the provider takes its own signature back.
  EXPECT_TRUE(verify(kData, signature));
}

TEST_F(CspSignature, OpenSslSignatureReversedVerifiesThroughProvider) {
  Pkey key = fixtureKey();
  ASSERT_TRUE(key);
  const std::string signature = opensslSign(key.get(), kData);
  ASSERT_EQ(signature.size(), 64u);
  EXPECT_TRUE(verify(kData, reverseBytes(signature)));
  EXPECT_FALSE(verify(kData, signature));
  EXPECT_EQ(GetLastError(), NTE_BAD_SIGNATURE);
}

// Made once with `openssl dgst -engine gost -md_gost94 -sign gost.key` over
// "abc": OpenSSL's order, which XML SignatureValue uses.
TEST_F(CspSignature, KnownOpenSslSignature) {
  // 64 bytes in OpenSSL's order. They verify with the provider only after reversal.
  const std::string rfcOrder = unhex(
      "54b5b0c931f094b545412a18f3255155c7fc7fa5adc046185139aa8b0eea65c6"
      "0fb357d6dc77979de718740425e8cc55dee0784f1af206dc8730ae03fbf6903c");
  EXPECT_TRUE(verify("abc", reverseBytes(rfcOrder)));
  EXPECT_FALSE(verify("abc", rfcOrder));
}

TEST_F(CspSignature, DamagedSignaturesAreInvalid) {
  const std::string signature = sign(kGostThumbprint, gostPin().c_str());
  ASSERT_EQ(signature.size(), 64u);
  // Flips the low bit at both ends of each 32-byte half. Lengths of 63, 65 and 0 bytes are also
  // refused with NTE_BAD_SIGNATURE.
  for (std::size_t at : {0, 31, 32, 63}) {
    std::string damaged = signature;
    damaged[at] ^= 0x01;
    EXPECT_FALSE(verify(kData, damaged)) << "byte " << at;
    EXPECT_EQ(GetLastError(), NTE_BAD_SIGNATURE);
  }
  for (const std::string& wrongLength : {signature.substr(0, 63), signature + "x", std::string()}) {
    EXPECT_FALSE(verify(kData, wrongLength));
    EXPECT_EQ(GetLastError(), NTE_BAD_SIGNATURE);
  }
}

// A missing PIN and an empty PIN are refused like a wrong one. For the key without a PIN, any
// non-empty PIN is refused.
TEST_F(CspSignature, ContainerPins) {
  // A container with a PIN: only that PIN opens it.
  EXPECT_EQ(sign(kGostThumbprint, "wrong").size(), 0u);
  EXPECT_EQ(GetLastError(), SCARD_W_WRONG_CHV);
  EXPECT_EQ(sign(kGostThumbprint, "").size(), 0u);
  EXPECT_EQ(GetLastError(), SCARD_W_WRONG_CHV);
  EXPECT_EQ(sign(kGostThumbprint, nullptr).size(), 0u);
  EXPECT_EQ(GetLastError(), SCARD_W_WRONG_CHV);
  // A container made without a PIN: the empty PIN, or none, opens it.
  EXPECT_EQ(sign(noPinThumbprint_, "").size(), 64u);
  EXPECT_EQ(sign(noPinThumbprint_, nullptr).size(), 64u);
  EXPECT_EQ(sign(noPinThumbprint_, "something").size(), 0u);
  EXPECT_EQ(GetLastError(), SCARD_W_WRONG_CHV);
}

TEST_F(CspSignature, WrongPinAfterTheRightOneStillFails) {
  // The right PIN has opened the container (and its key is kept open); no
  // other PIN gets that key, however close to the right one.
  const std::string pin = gostPin();
  ASSERT_EQ(sign(kGostThumbprint, pin.c_str()).size(), 64u);
  // Near misses of the right PIN: one character short, one extra at either end, and empty. The
  // right PIN still works afterwards.
  for (const std::string& wrong :
       {std::string("wrong"), std::string(), pin.substr(0, pin.size() - 1), pin + "x", "x" + pin}) {
    EXPECT_EQ(sign(kGostThumbprint, wrong.c_str()).size(), 0u) << wrong;
    EXPECT_EQ(GetLastError(), SCARD_W_WRONG_CHV) << wrong;
  }
  EXPECT_EQ(sign(kGostThumbprint, nullptr).size(), 0u);
  EXPECT_EQ(GetLastError(), SCARD_W_WRONG_CHV);
  EXPECT_EQ(sign(kGostThumbprint, pin.c_str()).size(), 64u);
}

TEST_F(CspSignature, ContainerReplacedAfterUseIsOpenedAfresh) {
  TempHome home;
  const std::string first = genkey(home, "My", "CN=First", "first-pin");
  const std::string second = genkey(home, "My", "CN=Second", "second-pin");
  ASSERT_EQ(sign(first, "first-pin").size(), 64u);
  // Overwrites the first key file with the second's. The first PIN now fails and the second PIN
  // signs, which shows that the file is read again.
  std::filesystem::copy_file(home.storeDir("my") + "/" + second + ".key",
                             home.storeDir("my") + "/" + first + ".key",
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(sign(first, "first-pin").size(), 0u);
  EXPECT_EQ(GetLastError(), SCARD_W_WRONG_CHV);
  EXPECT_EQ(sign(first, "second-pin").size(), 64u);
}

// A certificate in "Certs" has no key, which gives CRYPT_E_NO_KEY_PROPERTY. A verify-context has
// no key either: signing gives NTE_NO_KEY and setting a PIN gives NTE_BAD_KEYSET.
TEST_F(CspSignature, CertificateWithoutKey) {
  EXPECT_EQ(sign(kGostThumbprint, "", L"Certs").size(), 0u);
  EXPECT_EQ(GetLastError(), CRYPT_E_NO_KEY_PROPERTY);

  Prov prov;
  ASSERT_TRUE(
      CryptAcquireContextA(prov.out(), nullptr, nullptr, PROV_GOST_2001_DH, CRYPT_VERIFYCONTEXT));
  Hash hash;
  ASSERT_TRUE(CryptCreateHash(prov.get(), CALG_GR3411, 0, 0, hash.out()));
  DWORD length = 0;
  EXPECT_FALSE(CryptSignHashA(hash.get(), AT_KEYEXCHANGE, nullptr, 0, nullptr, &length));
  EXPECT_EQ(GetLastError(), NTE_NO_KEY);
  EXPECT_FALSE(
      CryptSetProvParam(prov.get(), PP_KEYEXCHANGE_PIN, reinterpret_cast<const BYTE*>(""), 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
}

// Directories must have mode 0700 and key files 0600. The rfind(..., 0) == 0 idiom checks the
// file's first bytes only.
TEST_F(CspSignature, KeyFilesAreTheOwnersOnly) {
  const std::string dir = home_->storeDir("my");
  for (const std::string& path :
       {home_->path() + "/.zandrix-csp", home_->path() + "/.zandrix-csp/stores", dir}) {
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << path;
  }
  for (const std::string& thumbprint : {kGostThumbprint, noPinThumbprint_}) {
    struct stat st {};
    ASSERT_EQ(stat((dir + "/" + thumbprint + ".key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // The container with a PIN holds the key encrypted.
  EXPECT_EQ(readText(dir + "/" + kGostThumbprint + ".key").rfind("-----BEGIN ENCRYPTED", 0), 0u);
}

// The inner block closes the stream, so the garbage is on disk before signing. Garbage gives
// NTE_KEYSET_ENTRY_BAD, and a missing file gives CRYPT_E_NO_KEY_PROPERTY.
TEST_F(CspSignature, DamagedContainer) {
  TempHome home;
  const std::string thumbprint = genkey(home, "My", "CN=Damaged", "");
  { std::ofstream(home.storeDir("my") + "/" + thumbprint + ".key") << "not a key"; }
  EXPECT_EQ(sign(thumbprint, nullptr).size(), 0u);
  EXPECT_EQ(GetLastError(), NTE_KEYSET_ENTRY_BAD);
  std::filesystem::remove(home.storeDir("my") + "/" + thumbprint + ".key");
  EXPECT_EQ(sign(thumbprint, nullptr).size(), 0u);
  EXPECT_EQ(GetLastError(), CRYPT_E_NO_KEY_PROPERTY);
}

}  // namespace
}  // namespace csptest
