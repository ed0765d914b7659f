// Certificate stores and searches through the provider.
#include <gtest/gtest.h>

#include "api_handles.h"
#include "openssl_gost.h"

namespace csptest {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

Context findSubject(HCERTSTORE store, const char* text) {
  return Context{
      CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SUBJECT_STR_A, text, nullptr)};
}

std::string encodeName(const char* x500) {
  DWORD length = 0;
  if (!CertStrToNameA(X509_ASN_ENCODING, x500, CERT_X500_NAME_STR, nullptr, nullptr, &length,
                      nullptr)) {
    return {};
  }
  std::string der(length, '\0');
  CertStrToNameA(X509_ASN_ENCODING, x500, CERT_X500_NAME_STR, nullptr,
                 reinterpret_cast<BYTE*>(der.data()), &length, nullptr);
  return der;
}

Context findIssuerSerial(HCERTSTORE store, const char* issuer, std::string serialLittleEndian) {
  std::string name = encodeName(issuer);
  CERT_ID id{};
  id.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
  id.IssuerSerialNumber.Issuer = {static_cast<DWORD>(name.size()),
                                  reinterpret_cast<BYTE*>(name.data())};
  id.IssuerSerialNumber.SerialNumber = {static_cast<DWORD>(serialLittleEndian.size()),
                                        reinterpret_cast<BYTE*>(serialLittleEndian.data())};
  return Context{CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_CERT_ID, &id, nullptr)};
}

class CspStore : public ::testing::Test {
 protected:
  void SetUp() override { importGostFixture(home_); }
  TempHome home_;
};

TEST_F(CspStore, CertificateContext) {
  Store store = openStore(L"My");
  ASSERT_TRUE(store);
  Context cert = findByThumbprint(store.get(), unhex(kGostThumbprint));
  ASSERT_TRUE(cert);
  Store closed = std::move(store);
  closed.reset();  // the context outlives its store

  Cert reference = fixtureCert();
  unsigned char* der = nullptr;
  const int n = i2d_X509(reference.get(), &der);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(cert->pbCertEncoded), cert->cbCertEncoded),
            std::string(reinterpret_cast<char*>(der), n));
  OPENSSL_free(der);
  const CERT_INFO& info = *cert->pCertInfo;
  EXPECT_EQ(info.dwVersion, 2u);
  EXPECT_EQ(
      hex(std::string(reinterpret_cast<char*>(info.SerialNumber.pbData), info.SerialNumber.cbData)),
      hex(reverseBytes(unhex(kGostSerial))));
  EXPECT_STREQ(info.SubjectPublicKeyInfo.Algorithm.pszObjId, "1.2.643.2.2.19");
  EXPECT_EQ(info.SubjectPublicKeyInfo.PublicKey.cbData, 66u);  // OCTET STRING of 64 bytes
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.Issuer.pbData), info.Issuer.cbData),
            encodeName(kGostIssuer.c_str()));
}

TEST_F(CspStore, MissingStores) {
  EXPECT_TRUE(openStore(L"Nothing here"));
  EXPECT_FALSE(std::filesystem::exists(home_.storeDir("nothing_20here")));
  Store empty = openStore(L"Nothing here");
  EXPECT_FALSE(findSubject(empty.get(), ""));
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);

  EXPECT_FALSE(openStore(L"Nothing here", CERT_STORE_OPEN_EXISTING_FLAG));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(openStore(L""));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST_F(CspStore, StoreNamesIgnoreLetterCase) {
  Store store = openStore(L"mY");
  EXPECT_TRUE(findByThumbprint(store.get(), unhex(kGostThumbprint)));
}

TEST_F(CspStore, StoreNamesStayInTheStoresFolder) {
  const auto r = home_.tool({"import", "--store", "../../evil", "--cert", kKeys + "/gost.crt"});
  ASSERT_EQ(r.exitCode(), 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_directory(home_.storeDir("_2e_2e_2f_2e_2e_2fevil")));
  EXPECT_FALSE(std::filesystem::exists(home_.path() + "/evil"));
  Store store = openStore(L"../../evil");
  EXPECT_TRUE(findByThumbprint(store.get(), unhex(kGostThumbprint)));
}

TEST_F(CspStore, EnumeratesWithPreviousContext) {
  genkey(home_, "My", "CN=Second", "");
  genkey(home_, "My", "CN=Third", "");
  Store store = openStore(L"My");
  int count = 0;
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertFindCertificateInStore(store.get(), kEncoding, 0, CERT_FIND_ANY, nullptr,
                                            cert)) != nullptr) {
    ++count;
  }
  EXPECT_EQ(count, 3);
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
}

TEST_F(CspStore, SubjectTextSearch) {
  genkey(home_, "My", "CN=Иванов Иван, O=Example, C=RU", "");
  Store store = openStore(L"My");
  struct Case {
    const char* text;
    bool found;
  };
  // CryptoAPI matches against the simple name: the values joined by ", ".
  for (const Case& c : std::initializer_list<Case>{{"Zandrix Test GOST", true},
                                                   {"zandrix test gost", true},
                                                   {"GOST, Example, RU", true},
                                                   {"", true},
                                                   {"иванов", true},
                                                   {"ИВАН, EXAMPLE", true},
                                                   {"CN=Zandrix", false},
                                                   {"Zandrix  Test", false}}) {
    EXPECT_EQ(static_cast<bool>(findSubject(store.get(), c.text)), c.found) << c.text;
  }
}

TEST_F(CspStore, IssuerAndSerialSearch) {
  Store store = openStore(L"My");
  const std::string serial = reverseBytes(unhex(kGostSerial));
  EXPECT_TRUE(findIssuerSerial(store.get(), kGostIssuer.c_str(), serial));
  // Names compare as RFC 5280 has it; integers without high zero bytes.
  EXPECT_TRUE(findIssuerSerial(store.get(), "cn=zandrix  TEST gost;o=EXAMPLE;c=RU", serial));
  EXPECT_TRUE(findIssuerSerial(store.get(), kGostIssuer.c_str(), serial + std::string(2, '\0')));
  EXPECT_FALSE(findIssuerSerial(store.get(), "CN=Zandrix Test GOST, O=Example", serial));
  EXPECT_FALSE(findIssuerSerial(store.get(), "C=RU, O=Example, CN=Zandrix Test GOST", serial));
  std::string otherSerial = serial;
  otherSerial[0] = '?';
  EXPECT_FALSE(findIssuerSerial(store.get(), kGostIssuer.c_str(), otherSerial));
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
}

TEST_F(CspStore, ThumbprintSearch) {
  Store store = openStore(L"My");
  EXPECT_TRUE(findByThumbprint(store.get(), unhex(kGostThumbprint)));
  EXPECT_FALSE(findByThumbprint(store.get(), unhex(kGostThumbprint).substr(0, 19)));
  EXPECT_FALSE(findByThumbprint(store.get(), std::string(20, '?')));
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
}

TEST_F(CspStore, DamagedCertificateFileHidesOnlyItself) {
  std::ofstream(home_.storeDir("my") + "/" + std::string(40, 'A') + ".cer") << "junk";
  Store store = openStore(L"My");
  EXPECT_TRUE(findByThumbprint(store.get(), unhex(kGostThumbprint)));
}

}  // namespace
}  // namespace csptest
