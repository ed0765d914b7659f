// Hostile documents through the real program: each is refused with a clear
// message on standard error, status 1 and nothing on standard output.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "crypt.h"
#include "gost_support.h"

namespace {

using enginetest::keyPath;
using enginetest::password;
using enginetest::readFile;
using enginetest::replaceOnce;
using enginetest::xmlPath;

// Arguments for the "pem" provider with the RSA key; the order is fixed, and -sigpath at index 3
// is replaced by the CPU limit test.
std::vector<std::string> pem(const std::string& command, const std::string& cert = "rsa.crt") {
  return {"-cert=" + keyPath(cert),  "-key=" + keyPath("rsa.key"),    "-provider=pem",
          "-sigpath=//ds:Signature", "-xmlns=" + enginetest::kDsigNs, command};
}

// The RSA template with one replacement applied.
std::string edited(const std::string& from, const std::string& to) {
  std::string doc = readFile(xmlPath("rsa-sha256.tmpl"));
  replaceOnce(doc, from, to);
  return doc;
}

// Adds n empty attributes a0 … a(n-1) to the Data element; 50000 of them is far beyond the 1024
// limit.
std::string manyAttributes(std::size_t n) {
  std::string attributes;
  for (std::size_t i = 0; i < n; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
  return edited("<Data Id=\"data\">", "<Data Id=\"data\"" + attributes + ">");
}

// One hostile input: the command to run, the document, the exact expected standard error, and the
// certificate to pass.
struct Case {
  const char* name;
  std::string command;
  std::string document;
  std::string err;
  std::string cert = "rsa.crt";
};

// Each message is compared in full, including the trailing ". " and newline; sign cases get the
// password line first.
TEST(HostileDocuments, AreRefusedWithAClearMessage) {
  const std::string envelope = "<Envelope xmlns=\"urn:example:envelope\">";
  const std::string signFailed = "Error: signature failed. \n";
  const std::string verifyFailed = "Error: signature verify. \n";
  const std::vector<Case> cases = {
      {"two elements with one Id", "verify",
       edited("  <Signature", "  <Data Id=\"data\">forged</Data>\n  <Signature"),
       "Error: the ID \"data\" is carried by more than one element; the document is not "
       "verifiable. \n"},
      {"default attribute from an internal subset", "verify",
       edited(envelope,
              "<!DOCTYPE Envelope [<!ATTLIST Data amount CDATA \"99999\">]>\n" + envelope),
       "Error: the document type declaration declares an attribute list; documents with "
       "declarations in their DOCTYPE are not accepted. Could not parse input message. \n"},
      {"entity in an attribute value", "sign",
       edited(envelope,
              "<!DOCTYPE Envelope [<!ENTITY a \"aaaaaaaa\">]>\n"
              "<Envelope xmlns=\"urn:example:envelope\" x=\"&a;&a;&a;&a;\">"),
       "Error: the document type declaration declares an entity; documents with declarations in "
       "their DOCTYPE are not accepted. Error: unable to parse file. \n"},
      {"rsa-md5", "sign", edited("rsa-sha256", "rsa-md5"),
       "Error: the MD5 algorithm \"http://www.w3.org/2001/04/xmldsig-more#rsa-md5\" is not "
       "accepted. " +
           signFailed},
      {"key of one party, certificate of another", "sign", edited("", ""),
       "Error: the private key \"" + keyPath("rsa.key") + "\" does not match the certificate \"" +
           keyPath("rsa-other.crt") + "\". \n",
       "rsa-other.crt"},
      {"XPath transform", "verify",
       edited("<Reference URI=\"\">\n        <Transforms>",
              "<Reference URI=\"\">\n        <Transforms>"
              "<Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\">"
              "<XPath>count(//node()[count(//node()[count(//node()) > 0]) > 0]) > 0</XPath>"
              "</Transform>"),
       "Error: the transform \"http://www.w3.org/TR/1999/REC-xpath-19991116\" is not accepted. " +
           verifyFailed},
      {"50,000 attributes", "verify", manyAttributes(50000),
       "Error: an element has more than 1024 attributes and namespace declarations; the document "
       "is not accepted. Could not parse input message. \n"},
      {"UTF-7", "sign", edited("encoding=\"UTF-8\"", "encoding=\"UTF-7\""),
       "Error: documents in the encoding \"UTF-7\" are not accepted. Error: unable to parse "
       "file. \n"},
  };
  // Every case must end with status 1 and nothing on standard output.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input =
        c.command == "sign" ? e2e::signInput(password("rsa.pwd"), c.document) : c.document;
    const auto r = e2e::run(pem(c.command, c.cert), input);
    EXPECT_EQ(r.exitCode(), 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// UTF-16 in, UTF-8 out: the answer is read as ASCII-compatible lines.
TEST(HostileDocuments, Utf16DocumentIsSignedInUtf8) {
  // The declaration now says UTF-16, and the bytes are widened below to match it.
  std::string utf8 = edited("encoding=\"UTF-8\"", "encoding=\"UTF-16\"");
  // The template is ASCII apart from its Cyrillic payload; widen it as UTF-16LE.
  replaceOnce(utf8, "&lt;важные данные&gt;", "&lt;data&gt;");
  // FF FE is the UTF-16 little-endian byte order mark.
  std::string utf16 = "\xFF\xFE";
  for (const char c : utf8) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  const auto s = e2e::run(pem("sign"), e2e::signInput(password("rsa.pwd"), utf16));
  ASSERT_EQ(s.exitCode(), 0) << s.err;
  // The output is re-encoded as UTF-8 with a matching declaration and holds no NUL bytes.
  EXPECT_EQ(s.out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Envelope", 0), 0u) << s.out;
  EXPECT_EQ(s.out.find('\0'), std::string::npos);
  // The UTF-8 output verifies as it stands.
  const auto v = e2e::run(pem("verify"), s.out);
  EXPECT_EQ(v.exitCode(), 0) << v.err;
}

// A request that would run for hours: the caller's CPU limit (one second
// here) ends it with the fixed message, as the program's own limit does.
TEST(HostileDocuments, CpuLimitEndsTheRequestWithAMessage) {
  std::string doc = readFile(xmlPath("rsa-sha256.tmpl"));
  std::string many;
  // 2000 empty elements; the triply nested count() below evaluates roughly 2000³, about 8 × 10⁹
  // node visits.
  for (int i = 0; i < 2000; ++i) many += "<n/>";
  replaceOnce(doc, "  <Signature", many + "\n  <Signature");
  auto args = pem("verify");
  // Replaces the -sigpath argument at index 3 with the costly expression.
  args[3] = "-sigpath=//ds:Signature[count(//node()[count(//node()[count(//node()) > 0]) > 0])]";
  testsupport::ProcessOptions options;
  options.input = doc;
  options.beforeExec = [] {
    // After one second of CPU time the program gets SIGXCPU; the 30-second hard limit kills it if
    // it keeps running after that.
    const rlimit limit = {1, 30};  // soft: SIGXCPU; hard: SIGKILL if that failed
    return setrlimit(RLIMIT_CPU, &limit) == 0;
  };
  std::vector<std::string> argv = {e2e::kCrypt};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = testsupport::runProcess(argv, options);
  EXPECT_EQ(r.exitCode(), 1);
  EXPECT_EQ(r.out, "");
  // The program must turn the CPU limit signal into this fixed message and status 1 with empty
  // output.
  EXPECT_EQ(r.err, "Error: the request used more CPU time than allowed and was stopped.\n");
}

}  // namespace
