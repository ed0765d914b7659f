// What a run pays for only when it needs it, through the real program: the
// GOST engine is loaded for GOST keys, certificates and algorithms alone, and
// a document big enough to get a heap reserved signs and verifies exactly as
// the xmlsec1 tool signs it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypt.h"
#include "tests/support/gost_fixture.h"

namespace {

using enginetest::keyPath;
using enginetest::password;
using enginetest::readFile;
using enginetest::replaceOnce;
using enginetest::TempDir;
using enginetest::writeFile;
using enginetest::xmlPath;

const std::vector<std::string> kDsig = {"-sigpath=//ds:Signature", "-xmlns=" + enginetest::kDsigNs};

std::vector<std::string> pemArgs(const std::string& key, const std::string& cert,
                                 const std::string& command) {
  std::vector<std::string> a = {"-provider=pem", "-cert=" + keyPath(cert)};
  if (!key.empty()) a.push_back("-key=" + keyPath(key));
  a.insert(a.end(), kDsig.begin(), kDsig.end());
  a.push_back(command);
  return a;
}

// A module where OpenSSL looks for the GOST engine that is no engine at all:
// a run that loads the engine fails with the loader's message, a run that
// does not load it cannot tell.
TEST(GostEngineOnDemand, LoadedOnlyByRunsThatNeedIt) {
  TempDir engines;
  writeFile(engines.file("gost.so"), "not a shared object\n");
  auto run = [&](const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv = {e2e::kCrypt};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ProcessOptions options;
    options.input = input;
    options.env = {"OPENSSL_ENGINES=" + engines.path().string()};
    options.inheritEnv = false;
    return testsupport::runProcess(argv, options);
  };

  const std::string rsaTmpl = readFile(xmlPath("rsa-sha256.tmpl"));
  const std::string rsaSigned = [&] {
    const auto r = e2e::run(pemArgs("rsa.key", "rsa.crt", "sign"),
                            e2e::signInput(password("rsa.pwd"), rsaTmpl));
    EXPECT_EQ(r.exitCode(), 0) << r.err;
    return r.out;
  }();
  std::string gostDigest = rsaTmpl;
  replaceOnce(gostDigest, "http://www.w3.org/2001/04/xmlenc#sha256",
              "http://www.w3.org/2001/04/xmldsig-more#gostr3411");
  const std::string rsaInput = e2e::signInput(password("rsa.pwd"), rsaTmpl);

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    bool needsEngine;
  };
  const std::vector<Case> cases = {
      {"RSA sign", pemArgs("rsa.key", "rsa.crt", "sign"), rsaInput, false},
      {"RSA verify", pemArgs("", "rsa.crt", "verify"), rsaSigned, false},
      {"ECDSA sign", pemArgs("ec.key", "ec.crt", "sign"),
       e2e::signInput("", readFile(xmlPath("ecdsa-sha256.tmpl"))), false},
      {"GOST key", pemArgs("gost.key", "gost.crt", "sign"),
       e2e::signInput(password("gost.pwd"), readFile(xmlPath("gost2001.tmpl"))), true},
      {"GOST certificate for verify", pemArgs("", "gost.crt", "verify"), rsaSigned, true},
      {"RSA key with a GOST certificate", pemArgs("rsa.key", "gost.crt", "sign"), rsaInput, true},
      {"GOST digest with an RSA key", pemArgs("rsa.key", "rsa.crt", "sign"),
       e2e::signInput(password("rsa.pwd"), gostDigest), true},
      {"cryptopro provider",
       {"-provider=cryptopro", "-cpagent=builtin", "-cert=0011", kDsig[0], kDsig[1], "sign"},
       e2e::signInput("", readFile(xmlPath("gost2001.tmpl"))),
       true},
  };
  const std::string engineMissing = "Error: OpenSSL GOST engine \"gost\" not found.\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run(c.args, c.input);
    if (!c.needsEngine) {
      EXPECT_EQ(r.exitCode(), 0) << r.err;
      EXPECT_EQ(r.err, "");
      continue;
    }
    EXPECT_EQ(r.exitCode(), 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(engineMissing), std::string::npos) << r.err;
  }
}

// Over 8 MiB: zandrix-crypt reserves the tree's heap, leaves the tree to the
// exit and verifies without keeping canonical copies. The signed document is
// the xmlsec1 tool's, byte for byte (RSA PKCS#1 v1.5 signatures are
// deterministic), and a change deep inside it is caught.
TEST(BigDocument, SignedAsTheToolSignsItAndVerified) {
  std::string tmpl = readFile(xmlPath("rsa-sha256.tmpl"));
  std::string payload;
  for (int i = 0; payload.size() < (std::size_t{9} << 20); ++i)
    payload += "  <Item n=\"" + std::to_string(i) + "\">line of the payload &amp; more</Item>\n";
  replaceOnce(tmpl, "  <Signature", payload + "  <Signature");

  enginetest::GostStore tools;
  const auto byTool =
      tools.xmlsecSign(tmpl, keyPath("rsa.key"), password("rsa.pwd"), keyPath("rsa.crt"));
  ASSERT_EQ(byTool.exitCode(), 0) << byTool.err;
  const auto signedRun =
      e2e::run(pemArgs("rsa.key", "rsa.crt", "sign"), e2e::signInput(password("rsa.pwd"), tmpl));
  ASSERT_EQ(signedRun.exitCode(), 0) << signedRun.err.substr(0, 500);
  EXPECT_TRUE(signedRun.out == byTool.out + "\n") << "the signed documents differ";

  const auto verified = e2e::run(pemArgs("", "rsa.crt", "verify"), signedRun.out);
  EXPECT_EQ(verified.exitCode(), 0) << verified.err;
  EXPECT_EQ(verified.out, "\n");

  std::string changed = signedRun.out;
  const std::size_t at = changed.find("n=\"100000\"");
  ASSERT_NE(at, std::string::npos);
  changed[at + 3] = '9';
  const auto refused = e2e::run(pemArgs("", "rsa.crt", "verify"), changed);
  EXPECT_EQ(refused.exitCode(), 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("Error: signature is INVALID. "), std::string::npos)
      << refused.err.substr(0, 500);
}

}  // namespace
