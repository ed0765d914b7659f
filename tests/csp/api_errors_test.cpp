// Last errors, message texts and CertStrToNameA.
#include <gtest/gtest.h>

#include <thread>

#include "api_handles.h"
#include "openssl_gost.h"

namespace csptest {
namespace {

std::string message(DWORD code) {
  LPSTR text = nullptr;
  const DWORD n = FormatMessage(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM,
                                nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string result = text != nullptr ? std::string(text, n) : "<none>";
  LocalFree(text);
  return result;
}

// Every listed code, ERROR_SUCCESS included, must have a text ending in ".". An unknown code has
// no text and sets the last error to ERROR_MR_MID_NOT_FOUND.
TEST(CspErrors, MessageTexts) {
  EXPECT_EQ(message(CRYPT_E_NOT_FOUND), "Cannot find object or property.");
  for (DWORD code : {ERROR_SUCCESS, NTE_BAD_SIGNATURE, NTE_BAD_KEYSET, SCARD_W_WRONG_CHV,
                     CRYPT_E_INVALID_X500_STRING, CRYPT_E_NO_KEY_PROPERTY, NTE_BAD_ALGID}) {
    const std::string text = message(code);
    EXPECT_NE(text, "<none>") << std::hex << code;
    EXPECT_EQ(text.back(), '.') << text;
  }
  EXPECT_EQ(message(0x12345678), "<none>");
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
}

// An 8-byte buffer is refused with ERROR_INSUFFICIENT_BUFFER. With room, the call returns 31, the
// length of "Cannot find object or property." without its terminator, and writes the terminated
// text.
TEST(CspErrors, MessageIntoCallersBuffer) {
  char small[8];
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, CRYPT_E_NOT_FOUND, 0, small,
                           sizeof small, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  char buffer[64];
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, CRYPT_E_NOT_FOUND, 0, buffer,
                           sizeof buffer, nullptr),
            31u);
  EXPECT_STREQ(buffer, "Cannot find object or property.");
}

// seen starts at 1, so the check proves that the new thread read ERROR_SUCCESS. The thread's own
// SetLastError must not reach the main thread.
TEST(CspErrors, LastErrorIsPerThread) {
  SetLastError(NTE_BAD_SIGNATURE);
  DWORD seen = 1;
  std::thread([&] {
    seen = GetLastError();
    SetLastError(NTE_BAD_KEYSET);
  }).join();
  EXPECT_EQ(seen, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), NTE_BAD_SIGNATURE);
}

// A zero-filled CERT_CONTEXT that the provider did not make is refused with E_INVALIDARG. A null
// context is accepted, and a made-up store handle is refused.
TEST(CspErrors, ForeignContextsAreRefused) {
  CERT_CONTEXT notOurs{};
  EXPECT_FALSE(CertFreeCertificateContext(&notOurs));
  EXPECT_EQ(GetLastError(), E_INVALIDARG);
  EXPECT_TRUE(CertFreeCertificateContext(nullptr));
  EXPECT_FALSE(CertCloseStore(reinterpret_cast<HCERTSTORE>(0x1234), 0));
}

struct NameCase {
  const char* text;
  const char* expected;  // as OpenSSL prints the encoded name, or the bad part
};

// Uses the two-call length convention: first ask for the length with a null buffer, then fill a
// string of that size. It returns "" when the first call fails, and the error pointer is left as
// that call set it.
std::string encode(const char* text, DWORD flags, const char** error) {
  DWORD length = 0;
  if (!CertStrToNameA(X509_ASN_ENCODING, text, CERT_X500_NAME_STR | flags, nullptr, nullptr,
                      &length, error)) {
    return {};
  }
  std::string der(length, '\0');
  EXPECT_TRUE(CertStrToNameA(X509_ASN_ENCODING, text, CERT_X500_NAME_STR | flags, nullptr,
                             reinterpret_cast<BYTE*>(der.data()), &length, error));
  return der;
}

// Clearing ASN1_STRFLGS_ESC_MSB prints UTF-8 bytes such as the Cyrillic name as they are instead
// of escaping them. "<not a name>" means the bytes did not parse as a name.
std::string printed(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
  if (name == nullptr) return "<not a name>";
  BioPtr out{BIO_new(BIO_s_mem())};
  X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  X509_NAME_free(name);
  char* data = nullptr;
  const long n = BIO_get_mem_data(out.get(), &data);
  return std::string(data, n);
}

TEST(CspStrToName, Encodes) {
  // RFC 2253 prints the relative names last to first, multi-valued ones with "+".
  for (const NameCase& c : std::initializer_list<NameCase>{
           {"CN=Test CA, O=Example, C=RU", "C=RU,O=Example,CN=Test CA"},
           {"  cn = Test CA ;o=Example", "O=Example,CN=Test CA"},
           {"CN=\"Smith, John\", O=\"Quote \"\"Q\"\"\"", "O=Quote \\\"Q\\\",CN=Smith\\, John"},
           {"CN=a + OU=b, O=c", "O=c,OU=b+CN=a"},  // DER sorts the set
           {"E=user@example.com, OID.2.5.4.3=x, 2.5.4.10=y",
            "O=y,CN=x,emailAddress=user@example.com"},
           {"CN=Иванов", "CN=Иванов"},
           {"INN=007700000000", "INN=007700000000"},
           {"", ""},
       }) {
    // error starts non-null, so the next check proves that a successful call sets it to null.
    const char* error = "unset";
    EXPECT_EQ(printed(encode(c.text, 0, &error)), c.expected) << c.text;
    EXPECT_EQ(error, nullptr);
  }
  // CERT_NAME_STR_REVERSE_FLAG reverses the order of the relative names, so the printout shows CN
  // first. A null error pointer is also accepted.
  EXPECT_EQ(printed(encode("CN=a, O=b", CERT_NAME_STR_REVERSE_FLAG, nullptr)), "CN=a,O=b");
}

// Each refusal returns an empty result and CRYPT_E_INVALID_X500_STRING. error points into the
// input where the fault begins, so it reads as that suffix of the text. "CN=a=b" gives "=b", and
// the trailing comma of "CN=a," gives the empty end.
TEST(CspStrToName, RefusesWithThePlaceOfTheFault) {
  for (const NameCase& c : std::initializer_list<NameCase>{
           {"FOO=bar", "FOO=bar"},
           {"CN=a, XX=b", "XX=b"},
           {"CN", "CN"},
           {"CN=a=b", "=b"},
           {"C=Russia", "Russia"},
           {"CN=\"open", "\"open"},
           {"CN=a,,O=b", ",O=b"},
           {"CN=a,", ""},
           {"OID.1..2=x", "OID.1..2=x"},
           {"CN=\xff", "\xff"},
       }) {
    const char* error = nullptr;
    EXPECT_EQ(encode(c.text, 0, &error), "") << c.text;
    EXPECT_EQ(GetLastError(), CRYPT_E_INVALID_X500_STRING) << c.text;
    ASSERT_NE(error, nullptr) << c.text;
    EXPECT_STREQ(error, c.expected) << c.text;
  }
}

// A buffer smaller than needed is refused with ERROR_MORE_DATA, and the length is set to the same
// size the query reported.
TEST(CspStrToName, LengthConventions) {
  DWORD length = 0;
  ASSERT_TRUE(CertStrToNameA(X509_ASN_ENCODING, "CN=x", CERT_X500_NAME_STR, nullptr, nullptr,
                             &length, nullptr));
  BYTE small[4];
  DWORD smallLength = sizeof small;
  EXPECT_FALSE(CertStrToNameA(X509_ASN_ENCODING, "CN=x", CERT_X500_NAME_STR, nullptr, small,
                              &smallLength, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(smallLength, length);
}

}  // namespace
}  // namespace csptest
