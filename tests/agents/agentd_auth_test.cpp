// zandrix-agentd with --auth-file and with TLS: who may use it, what an
// unauthenticated request gets and leaves behind, and the signer reaching it
// with the credentials in its agent URL, over HTTPS with its normal checks.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "codec/hex.h"
#include "gost/cpgost.h"
#include "gost/cpgostext.h"
#include "gost/transport.h"
#include "tests/support/agentd_process.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_ca.h"

namespace {

using testsupport::AgentdProcess;

const std::string kBin = ZANDRIX_BIN_DIR;
const std::string kPassword = "s3cret:pa ss";

std::string hashPassword(const std::string& password) {
  testsupport::ProcessOptions options;
  options.input = password + "\n";
  const auto r = testsupport::runProcess({kBin + "/zandrix-agentd", "--hash-password"}, options);
  EXPECT_EQ(r.exitCode(), 0) << r.err;
  EXPECT_EQ(r.out.back(), '\n');
  return r.out.substr(0, r.out.size() - 1);
}

std::string authFile(const std::string& dir) {
  const std::string path = dir + "/users";
  std::ofstream(path) << "# agent users\n\nalice:" << hashPassword(kPassword) << "\n";
  return path;
}

class AgentdAuth : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::dropProxyEnvironment(); }
  testsupport::TempHome home;
};

TEST_F(AgentdAuth, PasswordHashesAreSaltedAndSlow) {
  const std::string a = hashPassword(kPassword);
  const std::string b = hashPassword(kPassword);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind("pbkdf2-sha256$600000$", 0), 0u) << a;
  EXPECT_EQ(a.find(kPassword), std::string::npos);

  testsupport::ProcessOptions options;
  options.input = "\n";
  const auto empty =
      testsupport::runProcess({kBin + "/zandrix-agentd", "--hash-password"}, options);
  EXPECT_EQ(empty.exitCode(), 1);
  EXPECT_EQ(empty.out, "");
}

TEST_F(AgentdAuth, MalformedUserFileStopsTheStart) {
  const std::string path = home.path() + "/users";
  std::ofstream(path) << "alice:" << hashPassword(kPassword) << "\nbob:plaintext\n";
  const auto r = testsupport::runProcess(
      {kBin + "/zandrix-agentd", "--listen", "127.0.0.1:0", "--auth-file", path});
  EXPECT_EQ(r.exitCode(), 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(path + " line 2: "), std::string::npos) << r.err;
}

TEST_F(AgentdAuth, RequestsWithoutTheRightCredentialsAreRefusedUnprocessed) {
  const std::string log = home.path() + "/agentd.log";
  // Checking a password is slow by design (and slower still under the
  // sanitizers): the agent gets a request deadline that this cannot reach.
  AgentdProcess agentd({"--auth-file", authFile(home.path()), "--request-timeout", "60"},
                       {"HOME=" + home.path()}, log);
  httplib::Client client("127.0.0.1", agentd.port());
  client.set_read_timeout(60, 0);  // the client's own 5 s would cut the same check short
  // Processed, this request would fail in the store with a 500.
  const std::string body = "cmd=sign&cert=Nobody&store=My&pwd=pin-88d1&in=data-41c7";
  const struct {
    const char* name;
    const char* user;  // null: no credentials
    std::string password;
    int status;
  } cases[] = {
      {"no credentials", nullptr, "", 401},
      {"wrong password", "alice", "s3cret", 401},
      {"unknown user", "mallory", kPassword, 401},
      {"listed user", "alice", kPassword, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Headers headers;
    if (c.user != nullptr)
      headers.insert(httplib::make_basic_authentication_header(c.user, c.password));
    auto res = client.Post("/", headers, body, "application/x-www-form-urlencoded");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    if (c.status == 401) {
      EXPECT_EQ(res->get_header_value("WWW-Authenticate").rfind("Basic realm=", 0), 0u);
      EXPECT_EQ(res->body, "authentication required");
    } else {
      EXPECT_NE(res->body.find("CertFindCertificateInStore"), std::string::npos) << res->body;
    }
  }
  agentd.stop();

  std::ifstream in(log);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all,
            "zandrix-agentd: POST / 401 -\n"
            "zandrix-agentd: POST / 401 alice\n"
            "zandrix-agentd: POST / 401 mallory\n"
            "zandrix-agentd: POST / 500 alice\n");
}

TEST_F(AgentdAuth, SignerSendsTheCredentialsOfItsAgentUrl) {
  AgentdProcess agentd({"--auth-file", authFile(home.path()), "--request-timeout", "60"},
                       {"HOME=" + home.path()});
  std::string expected, digest, error;
  ASSERT_EQ(cpgost::Hash("abc", expected, error), 0) << error;
  const std::string base = "127.0.0.1:" + std::to_string(agentd.port()) + "/";
  // The password's ':' and blank travel percent-encoded in the URL.
  EXPECT_EQ(cpgostext::Hash("http://alice:s3cret%3Apa%20ss@" + base, "abc", digest, error), 0)
      << error;
  EXPECT_EQ(digest, expected);
  EXPECT_EQ(cpgostext::Hash("http://alice:s3cret@" + base, "abc", digest, error), 401);
  EXPECT_EQ(error, "authentication required");
}

TEST_F(AgentdAuth, SignerReachesTheAgentOverTlsWithItsCertificateChecks) {
  if (!testsupport::TestCa::namespacesWork())
    GTEST_SKIP() << "private mount namespaces need root here";
  testsupport::TestCa ca(home.path());
  testsupport::ProcessOptions made;
  made.input = "1234";
  made.env = {"HOME=" + home.path()};
  ASSERT_EQ(
      testsupport::runProcess(
          {kBin + "/zandrix-csp", "genkey", "--store", "My", "--subject", "CN=Tls Test"}, made)
          .status,
      0);
  // A generous request deadline: a loaded machine running sanitized
  // programs can take seconds over a handshake, and deadlines are not what
  // this test is about.
  AgentdProcess agentd({"--auth-file", authFile(home.path()), "--tls-cert", ca.serverCert(),
                        "--tls-key", ca.serverKey(), "--request-timeout", "60"},
                       {"HOME=" + home.path()});
  const std::string url =
      "https://alice:s3cret%3Apa%20ss@127.0.0.1:" + std::to_string(agentd.port()) + "/";

  // The real signer: a GOST template signed through the agent.
  std::ifstream file(ZANDRIX_TEST_DATA "/xml/gost2001.tmpl");
  const std::string tmpl((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto sign = [&](bool trustTestCa) {
    testsupport::ProcessOptions options;
    options.input = "MTIzNA==\n" + tmpl;  // PIN 1234
    options.env = {"HOME=" + home.path()};
    options.inheritEnv = false;
    if (trustTestCa) options.beforeExec = ca.trustOnlyThisCa();
    return testsupport::runProcess(
        {kBin + "/zandrix-crypt", "-cert=Tls Test", "-provider=cryptopro", "-cpagent=" + url,
         "-sigpath=//ds:Signature", "-xmlns=ds|http://www.w3.org/2000/09/xmldsig#", "sign"},
        options);
  };
  const auto trusted = sign(true);
  EXPECT_EQ(trusted.exitCode(), 0) << trusted.err;
  EXPECT_EQ(trusted.out.find("<SignatureValue/>"), std::string::npos) << trusted.out;
  EXPECT_NE(trusted.out.find("<SignatureValue>"), std::string::npos) << trusted.out;

  // Without the test CA the same call fails the certificate check.
  const auto untrusted = sign(false);
  EXPECT_EQ(untrusted.exitCode(), 1);
  EXPECT_NE(untrusted.err.find("certificate"), std::string::npos) << untrusted.err;

  // Plain HTTP to the TLS port gets no answer.
  std::string out;
  EXPECT_NE(cpgostext::execRemote("http://127.0.0.1:" + std::to_string(agentd.port()) + "/",
                                  "cmd=hash&in=", out),
            0);
}

}  // namespace
