// The engine's messages as a calling service reads them: byte for byte on
// the real process's standard error, with exit status 1 and nothing on
// standard output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "crypt.h"
#include "tests/support/gost_fixture.h"

namespace {

using enginetest::keyPath;
using enginetest::password;
using enginetest::readFile;
using enginetest::TempDir;
using enginetest::xmlPath;

// One case is a label that SCOPED_TRACE shows on failure, the full argument list, the text fed to
// standard input and the exact standard error expected.
struct MessageCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  std::string err;
};

// The fixed PEM options come first, then the caller's extra options, and the command always goes
// last.
std::vector<std::string> pem(std::vector<std::string> extra, const std::string& command) {
  std::vector<std::string> a = {"-cert=" + keyPath("rsa.crt"), "-key=" + keyPath("rsa.key"),
                                "-provider=pem", "-xmlns=" + enginetest::kDsigNs};
  a.insert(a.end(), extra.begin(), extra.end());
  a.push_back(command);
  return a;
}

TEST(Messages, EngineFailuresOnStandardError) {
  const std::string tmpl = readFile(xmlPath("rsa-sha256.tmpl"));
  const std::string sign = e2e::signInput(password("rsa.pwd"), tmpl);
  std::string twoSignatures = tmpl;
  const auto at = twoSignatures.find("  <Signature");
  // Copies the first Signature element and inserts the copy in front of it. The copy runs from its
  // two-space indent up to the 12-character "</Signature>" plus the one character after it, so the
  // verify case finds two matching nodes.
  twoSignatures.insert(at, twoSignatures.substr(at, twoSignatures.find("</Signature>") + 13 - at));

  // Expected texts are compared whole, including the space before the final newline. Several show
  // a specific message followed by a general one on the same line.
  const std::vector<MessageCase> cases = {
      {"sign, empty document", pem({"-sigpath=//ds:Signature"}, "sign"),
       e2e::signInput(password("rsa.pwd"), ""), "Error: unable to parse file. \n"},
      {"verify, empty input", pem({"-sigpath=//ds:Signature"}, "verify"), "",
       "Could not parse input message. \n"},
      {"sign, nothing selected", pem({"-sigpath=//ds:Nothing"}, "sign"), sign,
       "No result. Error: failed to find signature tag. \n"},
      {"verify, two signatures", pem({"-sigpath=//ds:Signature"}, "verify"), twoSignatures,
       "More than one node selected. Error: failed to find signature tag. \n"},
      {"sign, bad and empty-prefix declarations",
       pem({"-sigpath=//ds:Signature", "-xmlns=ds", "-xmlns=|urn:x"}, "sign"), sign,
       "xmlns parameter value 'ds' has missing separator. can't register namespace '|urn:x' "
       "Error: failed to find signature tag. \n"},
      {"sign, file reference", pem({"-sigpath=//ds:Signature"}, "sign"),
       e2e::signInput(
           password("rsa.pwd"),
           std::string(tmpl).replace(tmpl.find("URI=\"\""), 6, "URI=\"/nonexistent/outside.xml\"")),
       "Error: reference URI \"/nonexistent/outside.xml\" is not a same-document reference. "
       "Error: signature failed. \n"},
  };
  // Every case must fail with status 1 and write nothing to standard output.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = e2e::run(c.args, c.input);
    EXPECT_EQ(r.exitCode(), 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Messages, MissingGostEngineFailsTheStart) {
  // OpenSSL looks for its engines in this folder instead of the system's.
  TempDir noEngines;
  testsupport::ProcessOptions options;
  // With inheritEnv off, OPENSSL_ENGINES is the only variable set, and it names an empty folder,
  // so the engine lookup fails.
  options.env = {"OPENSSL_ENGINES=" + noEngines.path().string()};
  options.inheritEnv = false;
  const auto r = testsupport::runProcess({e2e::kCrypt, "version"}, options);
  EXPECT_EQ(r.exitCode(), 1);
  EXPECT_EQ(r.out, "");
  // Only the end of standard error is compared, because other text may come before it; the message
  // ends in a blank line.
  const std::string tail = "Error: OpenSSL GOST engine \"gost\" not found.\n\n";
  ASSERT_GE(r.err.size(), tail.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
  // The banner must be absent, so the failure comes before the version command prints anything.
  EXPECT_EQ(r.err.find("zandrix-crypt [version"), std::string::npos) << "stopped before the banner";
}

// A copy of the program in a folder of its own, with installation data of
// its own, so that a placeholder file can be missing.
TEST(Messages, MissingPlaceholderMaterialGivesAClearMessageAndNoDocument) {
  TempDir install;
  std::filesystem::create_directories(install.path() / "bin");
  std::filesystem::create_directories(install.path() / "share" / "zandrix-crypt");
  // The program is run from this copy, and its data folder holds only dumb_pwd, so both
  // placeholder PEM files start out missing.
  const std::string program = install.file("bin/zandrix-crypt");
  std::filesystem::copy_file(e2e::kCrypt, program);
  // The path ends in a slash, so file names are appended to it directly.
  const std::string data = install.file("share/zandrix-crypt/");
  std::filesystem::copy_file(std::string(ZANDRIX_DATA_DIR) + "/dumb_pwd", data + "dumb_pwd");
  enginetest::GostStore store;
  const std::vector<std::string> args = {"-cert=" + store.thumbprint(), "-provider=cryptopro",
                                         "-cpagent=builtin", "-sigpath=//ds:Signature",
                                         "-xmlns=" + enginetest::kDsigNs};
  const std::string tmpl = readFile(xmlPath("gost2001.tmpl"));

  auto signArgs = args;
  signArgs.push_back("sign");
  const auto s = e2e::run(signArgs, e2e::signInput(store.kPin, tmpl), store.home(), program);
  EXPECT_EQ(s.exitCode(), 1);
  EXPECT_EQ(s.out, "");
  // The message names the full path inside the copy's data folder, followed by the system's error
  // text.
  EXPECT_EQ(s.err, "Error: can't read placeholder key material file \"" + data +
                       "dumb_key.pem\": No such file or directory. "
                       "Error: failed to load private pem key from dumb key.\n");

  // Once the key is in place, the certificate is the next missing file, and signing now fails
  // there.
  std::filesystem::copy_file(std::string(ZANDRIX_DATA_DIR) + "/dumb_key.pem",
                             data + "dumb_key.pem");
  const auto noCert = e2e::run(signArgs, e2e::signInput(store.kPin, tmpl), store.home(), program);
  EXPECT_EQ(noCert.out, "");
  EXPECT_EQ(noCert.err, "Error: can't read placeholder key material file \"" + data +
                            "dumb_cert.pem\": No such file or directory. "
                            "Error: failed to load dumb certificate. \n");

  auto verifyArgs = args;
  verifyArgs.push_back("verify");
  // Verify takes the plain template with no password line. It fails on the same missing
  // certificate, but its second sentence differs from the one sign gives.
  const auto v = e2e::run(verifyArgs, tmpl, store.home(), program);
  EXPECT_EQ(v.exitCode(), 1);
  EXPECT_EQ(v.err, "Error: can't read placeholder key material file \"" + data +
                       "dumb_cert.pem\": No such file or directory. "
                       "Error: can not load dumb certificate. \n");

  // An unreadable file is reported the same way.
  std::filesystem::create_directory(data + "dumb_cert.pem");
  // A directory at the certificate's path makes the read fail with "Is a directory", and only that
  // fragment is checked.
  const auto unreadable =
      e2e::run(signArgs, e2e::signInput(store.kPin, tmpl), store.home(), program);
  EXPECT_EQ(unreadable.out, "");
  EXPECT_NE(unreadable.err.find("dumb_cert.pem\": Is a directory. "), std::string::npos)
      << unreadable.err;
}

}  // namespace
