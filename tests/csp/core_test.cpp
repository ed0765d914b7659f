// The provider's insides: byte order, store file names, home directory,
// atomic files, key containers, X.500 names.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.h"
#include "core/gost.h"
#include "core/key_container.h"
#include "core/store_files.h"
#include "core/x500_name.h"
#include "csp_test_env.h"

namespace zxcsp {
namespace {

using csptest::hex;
using csptest::unhex;

DWORD errorOf(auto&& call) {
  try {
    call();
  } catch (const CspError& e) {
    return e.code;
  }
  return ERROR_SUCCESS;
}

TEST(CspStoreFiles, StoreFileNames) {
  struct Case {
    std::wstring name;
    std::string file;
  };
  for (const Case& c : std::initializer_list<Case>{
           {L"My", "my"},
           {L"MY", "my"},
           {L"Root2", "root2"},
           {L"a_b", "a_5fb"},
           {L"a b", "a_20b"},
           {L"..", "_2e_2e"},
           {L"../../etc/passwd", "_2e_2e_2f_2e_2e_2fetc_2fpasswd"},
           {L".hidden", "_2ehidden"},
           {L"Мой", "_d0_9c_d0_be_d0_b9"},
       }) {
    EXPECT_EQ(storeFileName(c.name), c.file);
  }
  for (const std::wstring& bad :
       {std::wstring(), std::wstring(86, L'.'), std::wstring(1, static_cast<wchar_t>(0xD800))}) {
    EXPECT_EQ(errorOf([&] { storeFileName(bad); }), ERROR_INVALID_NAME);
  }
  EXPECT_EQ(storeFileName(std::wstring(85, L'.')).size(), 255u);
}

TEST(CspStoreFiles, HomeDirectory) {
  csptest::TempHome home;
  EXPECT_EQ(homeDirectory(), home.path());
  EXPECT_EQ(storeDirectory(L"My"), home.path() + "/.zandrix-csp/stores/my");
  // An empty environment (as a local agent has) still finds the user's home.
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  setenv("HOME", "", 1);
  EXPECT_EQ(homeDirectory(), entry->pw_dir);
  unsetenv("HOME");
  EXPECT_EQ(homeDirectory(), entry->pw_dir);
}

TEST(CspStoreFiles, AtomicWrites) {
  csptest::TempHome home;
  const std::string dir = home.path() + "/a/b";
  makeDirectories(dir);
  struct stat st {};
  ASSERT_EQ(stat((home.path() + "/a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string file = dir + "/f";
  writeFileAtomic(file, std::string("one\0two", 7));
  EXPECT_EQ(readFile(file), std::string("one\0two", 7));
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  writeFileAtomic(file, "three");
  EXPECT_EQ(readFile(file), "three");
  // A failed write leaves neither a new file nor a temporary one.
  EXPECT_THROW(writeFileAtomic(dir + "/missing/f", "x"), std::system_error);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_EQ(readFile(dir + "/none"), std::nullopt);
  EXPECT_TRUE(removeFile(file));
  EXPECT_FALSE(removeFile(file));
}

TEST(CspKeyContainer, Pins) {
  EvpPkey key = gost::generateKey();
  const std::string sealed = sealKey(key.get(), "1234");
  EXPECT_EQ(sealed.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0), 0u);
  EvpPkey opened = openKey(sealed, "1234");
  ASSERT_TRUE(opened);
  EXPECT_EQ(EVP_PKEY_eq(key.get(), opened.get()), 1);
  EXPECT_EQ(errorOf([&] { openKey(sealed, "1235"); }), SCARD_W_WRONG_CHV);
  EXPECT_EQ(errorOf([&] { openKey(sealed, ""); }), SCARD_W_WRONG_CHV);

  const std::string plain = sealKey(key.get(), "");
  EXPECT_EQ(plain.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
  EXPECT_TRUE(openKey(plain, ""));
  EXPECT_EQ(errorOf([&] { openKey(plain, "1234"); }), SCARD_W_WRONG_CHV);
  EXPECT_EQ(errorOf([&] { openKey("garbage", ""); }), NTE_KEYSET_ENTRY_BAD);
}

TEST(CspKeyContainer, EncryptionIsPbes2WithAStrongKdf) {
  EvpPkey key = gost::generateKey();
  const std::string sealed = sealKey(key.get(), "pin");
  Bio in = readBio(sealed);
  X509Sig sig{PEM_read_bio_PKCS8(in.get(), nullptr, nullptr, nullptr)};
  ASSERT_TRUE(sig);
  const X509_ALGOR* alg = nullptr;
  X509_SIG_get0(sig.get(), &alg, nullptr);
  const ASN1_OBJECT* oid = nullptr;
  const void* parameters = nullptr;
  int type = 0;
  X509_ALGOR_get0(&oid, &type, &parameters, alg);
  EXPECT_EQ(OBJ_obj2nid(oid), NID_pbes2);
  // PBES2 parameters: PBKDF2 with HMAC-SHA256 and AES-256-CBC.
  const auto* seq = static_cast<const ASN1_STRING*>(parameters);
  const std::string der(reinterpret_cast<const char*>(ASN1_STRING_get0_data(seq)),
                        ASN1_STRING_length(seq));
  const std::string pbkdf2 = unhex("06092a864886f70d01050c");
  const std::string hmacSha256 = unhex("06082a864886f70d0209");
  const std::string aes256cbc = unhex("060960864801650304012a");
  EXPECT_NE(der.find(pbkdf2), std::string::npos);
  EXPECT_NE(der.find(hmacSha256), std::string::npos);
  EXPECT_NE(der.find(aes256cbc), std::string::npos);
}

TEST(CspNames, TextRoundTrip) {
  for (const std::string& text :
       {std::string("CN=Test CA, O=Example, C=RU"), std::string("OU=Sales + CN=\"Smith, John\""),
        std::string("CN=\"  padded \", E=user@example.com"), std::string("OID.1.2.3.4=x"),
        std::string("CN=Иванов Иван, INN=007700000000, SNILS=12345678901")}) {
    const auto der = encodeX500(text, false);
    ASSERT_TRUE(der) << text;
    EXPECT_EQ(x500Text(*der), text);
  }
  const auto der = encodeX500("CN=Test CA, O=Example, C=RU", false);
  EXPECT_EQ(simpleNameText(*der), "Test CA, Example, RU");
}

TEST(CspNames, Comparison) {
  const auto a = encodeX500("CN=Test  CA, O=Example, C=RU", false);
  const auto b = encodeX500("cn=test ca,o=EXAMPLE,c=RU", false);
  const auto c = encodeX500("C=RU, O=Example, CN=Test CA", false);
  const auto d = encodeX500("C=RU, O=Example, CN=Test CA", true);
  EXPECT_TRUE(sameName(*a, *b));
  EXPECT_FALSE(sameName(*a, *c));
  EXPECT_TRUE(sameName(*a, *d));
  EXPECT_FALSE(sameName(*a, "junk"));
}

TEST(CspNames, FoldCase) {
  EXPECT_EQ(foldCase("ABC xyz 123"), "abc xyz 123");
  EXPECT_EQ(foldCase("ИВАНОВ Ёлкин"), "иванов ёлкин");
  EXPECT_EQ(foldCase("ÄÖÜ ×"), "äöü ×");
  EXPECT_EQ(foldCase(std::string("A\xff\xd0"
                                 "B",
                                 4)),
            std::string("a\xff\xd0"
                        "b",
                        4));
}

}  // namespace
}  // namespace zxcsp
