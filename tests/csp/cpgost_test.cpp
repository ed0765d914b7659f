// The in-process back end over the provider: results, the calls it makes,
// its failure messages, its certificate searches and its handle hygiene.
#include "gost/cpgost.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "hash_vectors.h"
#include "interposer.h"
#include "openssl_gost.h"

namespace csptest {
namespace {

using interposer::calls;

// Search fixtures: subject texts with the shapes the selector rules care about.
const std::string kForty = "Subject text of exactly forty characters";
const std::string kFortyWithBar = "0102|CN=Nobody, O=Nowhere Special Co Ltd";
const std::string kLeadingBar = "|CN=Bad Issuer, C=Russia";
const std::string kBadIssuer = "01|FOO=bar";
const std::string kZeros(64, '\0');

class Cpgost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new TempHome;
    importGostFixture(*home_);
    noPin_ = genkey(*home_, "My", "CN=No Pin Signer, O=Example, C=RU", "");
    for (const auto& subject : {kForty, kFortyWithBar, kLeadingBar, kBadIssuer}) {
      genkey(*home_, "My", "CN=\"" + subject + "\"", "");
    }
    for (const char* alg : {"gost2012-256", "gost2012-512"}) {
      const auto r = home_->tool(
          {"genkey", "--store", "New", "--subject", std::string("CN=") + alg, "--alg", alg},
          gostPin() + "\n");
      ASSERT_EQ(r.exitCode(), 0) << r.err;
      thumbprints2012_.push_back(r.out.substr(0, 40));
    }
    for (const char* cert : {"gost.crt", "rsa.crt"}) {
      const auto r = home_->tool({"import", "--store", "Public", "--cert", kKeys + "/" + cert});
      ASSERT_EQ(r.exitCode(), 0) << r.err;
    }
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }
  void SetUp() override {
    setenv("HOME", home_->path().c_str(), 1);
    interposer::reset();
  }
  void TearDown() override {
    EXPECT_EQ(interposer::totalAlive(), 0) << "handles left: " << aliveText();
  }

  static std::string aliveText() {
    std::string text;
    for (const auto& [kind, n] : interposer::alive()) text += kind + "=" + std::to_string(n) + " ";
    return text;
  }

  // The error of Verify with a signature that never verifies: tells whether
  // the selector found a certificate.
  static std::string verifyError(const std::string& selector, const std::string& store = "My") {
    std::string error;
    EXPECT_EQ(cpgost::Verify(store, selector, "data", kZeros, error), -1);
    return error;
  }

  static std::vector<std::string> searches() {
    std::vector<std::string> found;
    for (const auto& c : calls()) {
      if (c.rfind("CertFindCertificateInStore", 0) == 0 || c.rfind("CertStrToNameA", 0) == 0) {
        found.push_back(c);
      }
    }
    return found;
  }

  static inline TempHome* home_ = nullptr;
  static inline std::string noPin_;
  static inline std::vector<std::string> thumbprints2012_;  // 256, then 512, in store "New"
};

const std::string kNotFoundSign =
    "Sign: CertFindCertificateInStore. Cannot find object or property. (0x80092004)";
const std::string kNotFoundVerify =
    "Verify: CertFindCertificateInStore. Cannot find object or property. (0x80092004)";
const std::string kBadSignature = "CryptVerifySignature. The signature is not valid. (0x80090006)";

TEST_F(Cpgost, HashVectors) {
  for (const auto& v : readHashVectors(std::string(ZANDRIX_TEST_SOURCE) + "/gost3411_94.vec")) {
    std::string digest = "old", error = "old";
    ASSERT_EQ(cpgost::Hash(v.input, digest, error), 0) << error;
    EXPECT_EQ(error, "");
    if (v.valid) {
      EXPECT_EQ(hex(digest), hex(v.digest)) << "vector at line " << v.line;
    } else {
      EXPECT_NE(hex(digest), hex(v.digest)) << "vector at line " << v.line;
    }
  }
}

TEST_F(Cpgost, HashCalls) {
  std::string digest, error;
  ASSERT_EQ(cpgost::Hash("abc", digest, error), 0);
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "CryptAcquireContextA null null 75 f0000000",
                         "CryptCreateHash 801e 0 0",
                         "CryptSetHashParam 10 1.2.643.2.2.30.1 0",
                         "CryptHashData 3 0",
                         "CryptGetHashParam 2 128 0",
                         "CryptDestroyHash",
                         "CryptReleaseContext 0",
                     }));
}

TEST_F(Cpgost, SignCalls) {
  std::string signature, error;
  ASSERT_EQ(cpgost::Sign("My", kGostThumbprint, gostPin(), "data", signature, error), 0) << error;
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "CertOpenStore a 0 0 10000 My",
                         "CertFindCertificateInStore 10001 0 SHA1 20",
                         "CryptAcquireCertificatePrivateKey 40",
                         "CryptSetProvParam 32 0",
                         "CryptCreateHash 801e 0 0",
                         "CryptHashData 4 0",
                         "CryptSignHashA 1 null 0 null 0",
                         "CryptSignHashA 1 null 0 buffer 64",
                         "CryptDestroyHash",
                         "CryptReleaseContext 0",
                         "CertFreeCertificateContext",
                         "CertCloseStore 1",
                     }));
}

TEST(StoreEntries, UnreadableEntryHidesOnlyItself) {
  TempHome home;
  importGostFixture(home);
  const std::string dir = home.storeDir("my");
  const std::string asDirectory = dir + "/" + std::string(40, '0') + ".cer";
  const std::string garbage = dir + "/" + std::string(40, 'F') + ".cer";
  std::filesystem::create_directory(asDirectory);
  std::ofstream(garbage) << "not a certificate";

  const auto listed = home.tool({"list"});
  EXPECT_EQ(listed.exitCode(), 0) << listed.err;
  EXPECT_EQ(listed.out.rfind(kGostThumbprint + "\t", 0), 0u) << listed.out;
  EXPECT_EQ(listed.err, "zandrix-csp: skipped " + asDirectory + ": not a regular file\n" +
                            "zandrix-csp: skipped " + garbage + ": not a certificate\n");

  std::string signature, error;
  EXPECT_EQ(cpgost::Sign("My", kGostThumbprint, gostPin(), "data", signature, error), 0) << error;
  EXPECT_EQ(cpgost::Verify("My", kGostThumbprint, "data", signature, error), 0) << error;
}

TEST_F(Cpgost, VerifyCalls) {
  std::string signature, error;
  ASSERT_EQ(cpgost::Sign("My", kGostThumbprint, gostPin(), "data", signature, error), 0);
  interposer::reset();
  ASSERT_EQ(cpgost::Verify("My", kGostThumbprint, "data", signature, error), 0) << error;
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "CertOpenStore a 0 0 10000 My",
                         "CertFindCertificateInStore 10001 0 SHA1 20",
                         "CryptAcquireContextA null null 75 f0000000",
                         "CryptCreateHash 801e 0 0",
                         "CryptHashData 4 0",
                         "CryptImportPublicKeyInfo 0 1.2.643.2.2.19",
                         "CryptVerifySignatureA 64 null 0",
                         "CryptDestroyKey",
                         "CryptDestroyHash",
                         "CryptReleaseContext 0",
                         "CertFreeCertificateContext",
                         "CertCloseStore 1",
                     }));
}

// GOST R 34.10-2012 keys: the certificate's key picks the provider type and
// the hash; everything else is the 2001 sequence.
struct Gost2012 {
  std::size_t key;  // index into thumbprints2012_
  cpgost::DigestAlgorithm digest;
  const char* vectorKey;
  const char* md;
  std::string providerType, algid, keyOid;
  std::size_t signatureSize;
};
const std::vector<Gost2012> kGost2012 = {
    {0, cpgost::DigestAlgorithm::gostr3411_2012_256, "digest256", "md_gost12_256", "80", "8021",
     "1.2.643.7.1.1.1.1", 64},
    {1, cpgost::DigestAlgorithm::gostr3411_2012_512, "digest512", "md_gost12_512", "81", "8022",
     "1.2.643.7.1.1.1.2", 128},
};

TEST_F(Cpgost, Gost2012HashVectorsAndCalls) {
  const auto vectors = readHashVectors(std::string(ZANDRIX_TEST_SOURCE) + "/gost3411_2012.vec");
  for (const Gost2012& g : kGost2012) {
    SCOPED_TRACE(g.md);
    for (const auto& v : vectors) {
      const auto expected = v.digests.find(g.vectorKey);
      if (expected == v.digests.end()) continue;
      std::string digest, error;
      ASSERT_EQ(cpgost::Hash(v.input, digest, error, g.digest), 0) << error;
      EXPECT_EQ(hex(digest) == hex(expected->second), v.valid) << "vector at line " << v.line;
    }
    interposer::reset();
    std::string digest, error;
    ASSERT_EQ(cpgost::Hash("abc", digest, error, g.digest), 0) << error;
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           "CryptAcquireContextA null null " + g.providerType + " f0000000",
                           "CryptCreateHash " + g.algid + " 0 0",
                           "CryptHashData 3 0",
                           "CryptGetHashParam 2 128 0",
                           "CryptDestroyHash",
                           "CryptReleaseContext 0",
                       }));
  }
}

TEST_F(Cpgost, Gost2012SignAndVerifyFollowTheCertificatesKey) {
  for (const Gost2012& g : kGost2012) {
    SCOPED_TRACE(g.md);
    interposer::reset();
    const std::string thumbprint = thumbprints2012_[g.key];
    std::string signature, error;
    ASSERT_EQ(cpgost::Sign("New", thumbprint, gostPin(), "data", signature, error), 0) << error;
    ASSERT_EQ(signature.size(), g.signatureSize);
    const std::vector<std::string> signCalls = calls();
    EXPECT_EQ(signCalls[4], "CryptCreateHash " + g.algid + " 0 0");
    EXPECT_EQ(signCalls[7], "CryptSignHashA 1 null 0 buffer " + std::to_string(g.signatureSize));

    interposer::reset();
    ASSERT_EQ(cpgost::Verify("New", thumbprint, "data", signature, error), 0) << error;
    const std::vector<std::string> verifyCalls = calls();
    EXPECT_EQ(verifyCalls[2], "CryptAcquireContextA null null " + g.providerType + " f0000000");
    EXPECT_EQ(verifyCalls[3], "CryptCreateHash " + g.algid + " 0 0");
    EXPECT_EQ(verifyCalls[5], "CryptImportPublicKeyInfo 0 " + g.keyOid);

    // CryptoAPI order, as for 2001: reversed end to end it is OpenSSL's.
    const auto exported = home_->tool({"export", "--store", "New", "--thumbprint", thumbprint});
    const Cert cert = certFromPem(exported.out);
    ASSERT_TRUE(cert);
    EXPECT_TRUE(
        opensslVerify(cert.get(), "data", reverseBytes(signature), EVP_get_digestbyname(g.md)));
    EXPECT_FALSE(opensslVerify(cert.get(), "data", signature, EVP_get_digestbyname(g.md)));
    EXPECT_EQ(cpgost::Verify("New", thumbprint, "datA", signature, error), -1);
    EXPECT_EQ(error, kBadSignature);
  }
}

TEST_F(Cpgost, SignAndVerifyWithEachKindOfSelector) {
  std::string lowerSerial = kGostSerial;
  for (char& c : lowerSerial) c = static_cast<char>(std::tolower(c));
  std::string lowerThumbprint = kGostThumbprint;
  for (char& c : lowerThumbprint) c = static_cast<char>(std::tolower(c));
  Cert cert = fixtureCert();
  for (const std::string& selector :
       {kGostThumbprint, lowerThumbprint, kGostSerial + "|" + kGostIssuer,
        lowerSerial + "|" + kGostIssuer, std::string("zandrix TEST gost")}) {
    std::string signature = "old", error = "old";
    ASSERT_EQ(cpgost::Sign("My", selector, gostPin(), "<doc/>", signature, error), 0)
        << selector << ": " << error;
    EXPECT_EQ(error, "");
    ASSERT_EQ(signature.size(), 64u);
    EXPECT_TRUE(opensslVerify(cert.get(), "<doc/>", reverseBytes(signature))) << selector;
    error = "";
    EXPECT_EQ(cpgost::Verify("My", selector, "<doc/>", signature, error), 0) << error;
    EXPECT_EQ(cpgost::Verify("Public", selector, "<doc/>", signature, error), 0) << error;
    EXPECT_EQ(cpgost::Verify("My", selector, "<doc/ >", signature, error), -1);
    EXPECT_EQ(error, kBadSignature);
  }
}

TEST_F(Cpgost, OpenSslSignatureReversedVerifies) {
  Pkey key = fixtureKey();
  const std::string signature = opensslSign(key.get(), "payload");
  std::string error;
  EXPECT_EQ(cpgost::Verify("Public", kGostThumbprint, "payload", reverseBytes(signature), error), 0)
      << error;
  EXPECT_EQ(cpgost::Verify("Public", kGostThumbprint, "payload", signature, error), -1);
  EXPECT_EQ(error, kBadSignature);
}

TEST_F(Cpgost, EmptyPinIsStillSet) {
  std::string signature, error;
  ASSERT_EQ(cpgost::Sign("My", noPin_, "", "data", signature, error), 0) << error;
  EXPECT_NE(std::find(calls().begin(), calls().end(), "CryptSetProvParam 32 0"), calls().end());
}

struct SearchCase {
  std::string selector;
  std::vector<std::string> searches;
  bool found;
};

TEST_F(Cpgost, Searches) {
  const std::string gostId = kGostSerial + "|" + kGostIssuer;
  const std::string oddSerial = kGostSerial.substr(1) + "|" + kGostIssuer;
  const std::string sha1 = "CertFindCertificateInStore 10001 0 SHA1 20";
  const std::string byId = "CertFindCertificateInStore 10001 0 CERT_ID 1 ";
  const auto subject = [](const std::string& s) {
    return "CertFindCertificateInStore 10001 0 SUBJECT " + s;
  };
  const auto strToName = [](const std::string& issuer, bool buffer) {
    return "CertStrToNameA 1 " + issuer + " 3 " + (buffer ? "buffer" : "null");
  };
  ASSERT_EQ(kForty.size(), 40u);
  ASSERT_EQ(kFortyWithBar.size(), 40u);
  for (const SearchCase& c : std::vector<SearchCase>{
           // A thumbprint is tried only for 40 bytes; a hit ends the search.
           {kGostThumbprint, {sha1}, true},
           // 40 bytes that are no thumbprint fall through to the subject text.
           {kForty, {sha1, subject(kForty)}, true},
           // ... by way of issuer and serial when they hold "|" past the start.
           {kFortyWithBar,
            {sha1, strToName("CN=Nobody, O=Nowhere Special Co Ltd", false),
             strToName("CN=Nobody, O=Nowhere Special Co Ltd", true), byId + "2",
             subject(kFortyWithBar)},
            true},
           // A leading "|" goes straight to the subject text, "|" included.
           {kLeadingBar, {subject(kLeadingBar)}, true},
           {gostId,
            {strToName(kGostIssuer, false), strToName(kGostIssuer, true), byId + "20"},
            true},
           // An odd serial ends in "?" and matches nothing; the subject follows.
           {oddSerial,
            {strToName(kGostIssuer, false), strToName(kGostIssuer, true), byId + "20",
             subject(oddSerial)},
            false},
           {"Nobody at all", {subject("Nobody at all")}, false},
       }) {
    interposer::reset();
    EXPECT_EQ(verifyError(c.selector), c.found ? kBadSignature : kNotFoundVerify) << c.selector;
    EXPECT_EQ(searches(), c.searches) << c.selector;
  }
}

TEST_F(Cpgost, IssuerThatCannotBeEncodedEndsTheSearch) {
  // The certificate whose subject is exactly this text is not reached.
  EXPECT_EQ(verifyError(kBadIssuer),
            "CertStrToName. The X.500 name string is not valid. (0x80092023)");
  EXPECT_EQ(searches(), std::vector<std::string>{"CertStrToNameA 1 FOO=bar 3 null"});
  std::string signature, error;
  EXPECT_EQ(cpgost::Sign("My", kBadIssuer, "", "data", signature, error), -1);
  EXPECT_EQ(error, "CertStrToName. The X.500 name string is not valid. (0x80092023)");
}

struct FailureCase {
  const char* operation;  // Hash, Sign or Verify
  std::string store, cert, pin;
  std::string error;
};

TEST_F(Cpgost, FailuresOfTheProvider) {
  for (const FailureCase& c : std::vector<FailureCase>{
           {"Sign", "My", "no such subject", gostPin(), kNotFoundSign},
           {"Verify", "My", "no such subject", "", kNotFoundVerify},
           {"Sign", "Unknown store", kGostThumbprint, gostPin(), kNotFoundSign},
           {"Sign", "My", kGostThumbprint, "wrong",
            "CryptSetProvParam. The PIN is wrong. (0x8010006b)"},
           {"Sign", "My", kGostThumbprint, "", "CryptSetProvParam. The PIN is wrong. (0x8010006b)"},
           {"Sign", "Public", kGostThumbprint, gostPin(),
            "CryptAcquireCertificatePrivateKey. The certificate has no private key. (0x8009200b)"},
           {"Verify", "Public", "Zandrix Test RSA", "",
            "CryptImportPublicKeyInfo. The algorithm is not supported. (0x80090008)"},
           {"Verify", "My", kGostThumbprint, "", kBadSignature},
           {"Sign", "", kGostThumbprint, gostPin(),
            "CertOpenStore. The store name is not valid. (0x7b)"},
           // Store names are read in the process's locale, "C" here.
           {"Verify", "Мой", kGostThumbprint, "",
            "CertOpenStore. The store name is not valid. (0x7b)"},
       }) {
    interposer::reset();
    std::string result = "old", error;
    int rc = 0;
    if (std::string(c.operation) == "Sign") {
      rc = cpgost::Sign(c.store, c.cert, c.pin, "data", result, error);
    } else {
      result.clear();
      rc = cpgost::Verify(c.store, c.cert, "data", kZeros, error);
    }
    EXPECT_EQ(rc, -1) << c.error;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(result, "");
    EXPECT_EQ(interposer::totalAlive(), 0) << c.error << ": " << aliveText();
  }
}

TEST_F(Cpgost, EmptySelectorOpensNothing) {
  std::string signature = "old", error;
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(cpgost::Sign("My", "", gostPin(), "data", signature, error), -1);
  EXPECT_EQ(error, "Cert parameter is empty. The operation completed successfully. (0x0)");
  EXPECT_EQ(signature, "");
  // The message carries whatever last error the thread holds, and no text
  // when the provider has none for it (nothing to free then).
  SetLastError(0xABCD);
  EXPECT_EQ(cpgost::Verify("My", "", "data", kZeros, error), -1);
  EXPECT_EQ(error, "Cert parameter is empty.  (0xabcd)");
  EXPECT_EQ(calls(), (std::vector<std::string>{"FormatMessageA 1100 0 0 0", "LocalFree",
                                               "FormatMessageA 1100 abcd 0 0"}));
}

struct InjectedCase {
  const char* operation;
  const char* function;
  int nth;
  std::string step;
};

TEST_F(Cpgost, EveryStepReportsAndReleases) {
  const std::string gostId = kGostSerial + "|" + kGostIssuer;
  for (const InjectedCase& c : std::vector<InjectedCase>{
           {"Hash", "CryptAcquireContextA", 1, "CryptAcquireContext"},
           {"Hash", "CryptCreateHash", 1, "CryptCreateHash"},
           {"Hash", "CryptSetHashParam", 1, "CryptSetHashParam"},
           {"Hash", "CryptHashData", 1, "CryptHashData"},
           {"Hash", "CryptGetHashParam", 1, "CryptGetHashParam"},
           {"Sign", "CertOpenStore", 1, "CertOpenStore"},
           {"Sign", "CertStrToNameA", 1, "CertStrToName"},
           {"Sign", "CertStrToNameA", 2, "CertStrToName"},
           {"Sign", "CryptAcquireCertificatePrivateKey", 1, "CryptAcquireCertificatePrivateKey"},
           {"Sign", "CryptSetProvParam", 1, "CryptSetProvParam"},
           {"Sign", "CryptCreateHash", 1, "CryptCreateHash"},
           {"Sign", "CryptHashData", 1, "CryptHashData"},
           {"Sign", "CryptSignHashA", 1, "CryptSignHash"},
           {"Sign", "CryptSignHashA", 2, "CryptSignHash"},
           {"Verify", "CertOpenStore", 1, "CertOpenStore"},
           {"Verify", "CertStrToNameA", 2, "CertStrToName"},
           {"Verify", "CryptAcquireContextA", 1, "CryptAcquireContext"},
           {"Verify", "CryptCreateHash", 1, "CryptCreateHash"},
           {"Verify", "CryptHashData", 1, "CryptHashData"},
           {"Verify", "CryptImportPublicKeyInfo", 1, "CryptImportPublicKeyInfo"},
           {"Verify", "CryptVerifySignatureA", 1, "CryptVerifySignature"},
       }) {
    interposer::reset();
    interposer::failCall(c.function, c.nth, NTE_FAIL);
    const std::string expected = c.step + ". The cryptographic operation failed. (0x80090020)";
    std::string result = "old", error;
    int rc = 0;
    const std::string op = c.operation;
    if (op == "Hash") {
      rc = cpgost::Hash("data", result, error);
    } else if (op == "Sign") {
      rc = cpgost::Sign("My", gostId, gostPin(), "data", result, error);
    } else {
      std::string signature;
      std::string ignored;
      interposer::reset();  // sign without the fault
      ASSERT_EQ(cpgost::Sign("My", gostId, gostPin(), "data", signature, ignored), 0);
      interposer::reset();
      interposer::failCall(c.function, c.nth, NTE_FAIL);
      result.clear();
      rc = cpgost::Verify("My", gostId, "data", signature, error);
    }
    EXPECT_EQ(rc, -1) << op << " " << c.function;
    EXPECT_EQ(error, expected) << op << " " << c.function;
    EXPECT_EQ(result, "") << op << " " << c.function;
    EXPECT_EQ(interposer::totalAlive(), 0) << op << " " << c.function << ": " << aliveText();
  }
}

}  // namespace
}  // namespace csptest
