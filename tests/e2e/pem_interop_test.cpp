// PEM provider through the real program, against the xmlsec1 tool, in three
// steps per case: a document signed by the tool verifies, the template signed
// by zandrix-crypt verifies with the tool, and with zandrix-crypt itself.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "crypt.h"
#include "tests/support/gost_fixture.h"

namespace {

using enginetest::keyPath;
using enginetest::password;
using enginetest::readFile;
using enginetest::replaceOnce;
using enginetest::xmlPath;

struct InteropCase {
  const char* name;
  const char* tmpl;
  const char* key;
  const char* cert;
  const char* pwdFile;  // empty: the key is not encrypted
  std::vector<std::string> options;
  // A change after signing that the signature must catch.
  const char* changeFrom = "Payload to sign";
  const char* changeTo = "Payload to sing";
};

std::ostream& operator<<(std::ostream& os, const InteropCase& c) { return os << c.name; }

const std::vector<std::string> kDsig = {"-sigpath=//ds:Signature", "-xmlns=" + enginetest::kDsigNs};

class PemInterop : public ::testing::TestWithParam<InteropCase> {
 protected:
  static void SetUpTestSuite() { tools_ = new enginetest::GostStore; }
  static void TearDownTestSuite() {
    delete tools_;
    tools_ = nullptr;
  }

  std::vector<std::string> args(const std::string& command, bool withKey) const {
    const InteropCase& c = GetParam();
    std::vector<std::string> a = {"-cert", keyPath(c.cert), "-provider", "pem"};
    if (withKey) a.push_back("-key=" + keyPath(c.key));
    a.insert(a.end(), kDsig.begin(), kDsig.end());
    a.insert(a.end(), c.options.begin(), c.options.end());
    a.push_back(command);
    return a;
  }
  std::string pwd() const { return *GetParam().pwdFile ? password(GetParam().pwdFile) : ""; }

  static enginetest::GostStore* tools_;
};

enginetest::GostStore* PemInterop::tools_ = nullptr;

TEST_P(PemInterop, ThreeSteps) {
  const InteropCase& c = GetParam();
  const std::string tmpl = readFile(xmlPath(c.tmpl));

  // 1. A document signed by the xmlsec1 tool verifies through zandrix-crypt.
  const auto byTool = tools_->xmlsecSign(tmpl, keyPath(c.key), pwd(), keyPath(c.cert));
  ASSERT_EQ(byTool.exitCode(), 0) << byTool.err;
  const auto verified = e2e::run(args("verify", false), byTool.out);
  EXPECT_EQ(verified.exitCode(), 0) << verified.err;
  EXPECT_EQ(verified.out, "\n");
  EXPECT_EQ(verified.err, "");

  // 2. The template signed by zandrix-crypt verifies with the tool.
  const auto signedRun = e2e::run(args("sign", true), e2e::signInput(pwd(), tmpl));
  ASSERT_EQ(signedRun.exitCode(), 0) << signedRun.err;
  EXPECT_EQ(signedRun.err, "");
  const std::string& doc = signedRun.out;
  const auto toolCheck = tools_->xmlsecVerify(doc, keyPath(c.cert));
  EXPECT_EQ(toolCheck.exitCode(), 0) << toolCheck.err;

  // 3. ... and with zandrix-crypt; a changed byte of content does not.
  const auto own = e2e::run(args("verify", false), doc);
  EXPECT_EQ(own.exitCode(), 0) << own.err;
  EXPECT_EQ(own.out, "\n");
  std::string tampered = doc;
  replaceOnce(tampered, c.changeFrom, c.changeTo);
  const auto bad = e2e::run(args("verify", false), tampered);
  EXPECT_EQ(bad.exitCode(), 1);
  EXPECT_EQ(bad.out, "");
  const std::string tail = "Error: signature is INVALID. \n";
  ASSERT_GE(bad.err.size(), tail.size()) << bad.err;
  EXPECT_EQ(bad.err.substr(bad.err.size() - tail.size()), tail);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PemInterop,
    ::testing::Values(
        InteropCase{"rsa_sha256", "rsa-sha256.tmpl", "rsa.key", "rsa.crt", "rsa.pwd", {}},
        InteropCase{"ecdsa_p256", "ecdsa-sha256.tmpl", "ec.key", "ec.crt", "", {}},
        InteropCase{"gost2001", "gost2001.tmpl", "gost.key", "gost.crt", "gost.pwd", {}},
        InteropCase{
            "gost_several_references", "gost-multi.tmpl", "gost.key", "gost.crt", "gost.pwd", {}},
        InteropCase{"manifest",
                    "manifest.tmpl",
                    "rsa.key",
                    "rsa.crt",
                    "rsa.pwd",
                    {"-manifest=1"},
                    "<Manifest Id=\"manifest\">",
                    "<Manifest Id=\"manifest\" xml:lang=\"en\">"},
        InteropCase{"schema",
                    "rsa-sha256.tmpl",
                    "rsa.key",
                    "rsa.crt",
                    "rsa.pwd",
                    {"-xsd=" + xmlPath("envelope.xsd")}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
