// The "cryptopro" provider through the real program with each kind of GOST
// back end: in-process ("builtin"), the local agent zandrix-agent and the
// HTTP agent zandrix-agentd. The key lives only in the store; the xmlsec1
// tool checks the results with the certificate exported from it.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/agentd_process.h"
#include "codec/base64.h"
#include "crypt.h"
#include "tests/support/gost_fixture.h"
#include "tests/support/loopback_server.h"

namespace {

using enginetest::digestValues;
using enginetest::GostStore;
using enginetest::keyPath;
using enginetest::password;
using enginetest::readFile;
using enginetest::replaceOnce;
using enginetest::signatureValue;
using enginetest::writeFile;
using enginetest::xmlPath;

// A back end: a name for traces and the value passed as -cpagent.
struct Agent {
  std::string name;
  std::string value;  // the cpagent parameter
};

class GostAgents : public ::testing::Test {
 protected:
  // Creates the store and starts the HTTP agent once for all tests, with HOME set to the store's
  // home so the agent reaches the same key.
  static void SetUpTestSuite() {
    testsupport::dropProxyEnvironment();
    store_ = new GostStore;
    agentd_ = new testsupport::AgentdProcess({}, {"HOME=" + store_->home()});
  }
  // The agent is stopped before the store it was started with is deleted.
  static void TearDownTestSuite() {
    delete agentd_;
    delete store_;
    agentd_ = nullptr;
    store_ = nullptr;
  }

  // The same three back ends, in-process, local program and HTTP agent, used both as signers and
  // as checkers.
  static std::vector<Agent> agents() {
    return {{"builtin", "builtin"},
            {"zandrix-agent", store_->localAgent()},
            {"zandrix-agentd", agentd_->url()}};
  }
  // -cert and -provider are given as separate words; the thumbprint sits at index 1 and the
  // command is last, which the Peers test relies on when it replaces index 1 and inserts before
  // the end.
  static std::vector<std::string> args(const std::string& agent, const std::string& command) {
    return {"-cert",
            store_->thumbprint(),
            "-provider",
            "cryptopro",
            "-cpagent=" + agent,
            "-sigpath=//ds:Signature",
            "-xmlns=" + enginetest::kDsigNs,
            command};
  }
  static testsupport::ProcessResult sign(const std::string& agent, const std::string& tmpl) {
    return e2e::run(args(agent, "sign"), e2e::signInput(GostStore::kPin, tmpl), store_->home());
  }
  static testsupport::ProcessResult verify(const std::string& agent, const std::string& doc) {
    return e2e::run(args(agent, "verify"), doc, store_->home());
  }

  static GostStore* store_;
  static testsupport::AgentdProcess* agentd_;
};

GostStore* GostAgents::store_ = nullptr;
testsupport::AgentdProcess* GostAgents::agentd_ = nullptr;

// Every back end signs the same template; all must give the same digests, a document the xmlsec1
// tool accepts, and a document every back end verifies.
TEST_F(GostAgents, EveryAgentGivesTheSameDigestsAndAValidSignature) {
  const std::string tmpl = readFile(xmlPath("gost-multi.tmpl"));
  std::vector<std::string> expected;
  for (const Agent& signer : agents()) {
    SCOPED_TRACE("signed through " + signer.name);
    const auto s = sign(signer.value, tmpl);
    ASSERT_EQ(s.exitCode(), 0) << s.err;
    EXPECT_EQ(s.err, "");
    const auto digests = digestValues(s.out);
    if (expected.empty()) expected = digests;
    EXPECT_EQ(digests, expected);
    EXPECT_EQ(s.out.find("KeyInfo"), std::string::npos);

    const auto tool = store_->xmlsecVerify(s.out, store_->certPem());
    EXPECT_EQ(tool.exitCode(), 0) << tool.err;
    for (const Agent& checker : agents()) {
      const auto v = verify(checker.value, s.out);
      EXPECT_EQ(v.exitCode(), 0) << checker.name << ": " << v.err;
      // A successful verification prints a single newline and nothing else.
      EXPECT_EQ(v.out, "\n");
    }
  }
  // The multi template has five references, so five digests are compared each time.
  ASSERT_EQ(expected.size(), 5u);
}

TEST_F(GostAgents, XmlsecToolSignatureVerifiesWithTheImportedCertificate) {
  const auto imported = store_->tool({"import", "--store", "Peers", "--cert", keyPath("gost.crt")});
  ASSERT_EQ(imported.exitCode(), 0) << imported.err;
  const auto byTool = store_->xmlsecSign(readFile(xmlPath("gost2001.tmpl")), keyPath("gost.key"),
                                         password("gost.pwd"), keyPath("gost.crt"));
  ASSERT_EQ(byTool.exitCode(), 0) << byTool.err;
  for (const Agent& checker : agents()) {
    SCOPED_TRACE(checker.name);
    auto a = args(checker.value, "verify");
    // Verifies with the thumbprint of the imported fixture certificate instead of the store's own
    // key.
    a[1] = imported.out.substr(0, 40);
    // Inserted before the command, which must stay the last argument.
    a.insert(a.end() - 1, "-store=Peers");
    const auto v = e2e::run(a, byTool.out, store_->home());
    EXPECT_EQ(v.exitCode(), 0) << v.err;
  }
}

// Two kinds of damage: a changed payload, which fails before the signature is checked, and a
// changed signature bit, which only the back end's signature check can catch.
TEST_F(GostAgents, ChangedDocumentsAreRejected) {
  const auto s = sign("builtin", readFile(xmlPath("gost2001.tmpl")));
  ASSERT_EQ(s.exitCode(), 0) << s.err;
  std::string content = s.out;
  replaceOnce(content, "Payload to sign", "Payload to sing");
  const std::string value = signatureValue(s.out);
  std::string bytes = base64decode(value);
  // XOR with 0x80 flips the top bit of the first signature byte and keeps the Base64 length.
  bytes[0] = static_cast<char>(bytes[0] ^ 0x80);
  std::string badValue = s.out;
  replaceOnce(badValue, value, base64encode(bytes, false));

  for (const Agent& checker : agents()) {
    SCOPED_TRACE(checker.name);
    const auto c = verify(checker.value, content);
    EXPECT_EQ(c.exitCode(), 1);
    // A changed payload is reported with this exact message by every back end.
    EXPECT_EQ(c.err, "Can't get presigned text.\n");
    const auto b = verify(checker.value, badValue);
    EXPECT_EQ(b.exitCode(), 1);
    EXPECT_EQ(b.out, "");
    EXPECT_NE(b.err, "\n");
    // The error text must be the back end's own, with no "func=" location details.
    EXPECT_EQ(b.err.find("func="), std::string::npos) << "only the back end's text: " << b.err;
  }
}

// Ignoring SIGCHLD is inherited across exec, and POSIX then lets the system reap child processes,
// so waiting for the local agent's exit status can fail; the program must still sign and verify
// through that agent.
TEST_F(GostAgents, LocalAgentWorksForACallerThatIgnoresSigchld) {
  // A service that ignores SIGCHLD passes that on to the program it starts.
  testsupport::ProcessOptions options;
  options.env = {"HOME=" + store_->home()};
  options.inheritEnv = false;
  // Runs in the child before exec; returning false reports that the signal could not be set.
  options.beforeExec = [] { return signal(SIGCHLD, SIG_IGN) != SIG_ERR; };
  // Reuses the same options for both runs, replacing only the input each time.
  const auto run = [&](const std::string& command, const std::string& input) {
    std::vector<std::string> argv = {e2e::kCrypt};
    for (const std::string& a : args(store_->localAgent(), command)) argv.push_back(a);
    options.input = input;
    return testsupport::runProcess(argv, options);
  };
  const auto s = run("sign", e2e::signInput(GostStore::kPin, readFile(xmlPath("gost2001.tmpl"))));
  ASSERT_EQ(s.exitCode(), 0) << s.err;
  EXPECT_EQ(s.err, "");
  const auto v = run("verify", s.out);
  EXPECT_EQ(v.exitCode(), 0) << v.err;
  EXPECT_EQ(v.out, "\n");
}

// A back end that fails on the second reference must make the program fail without printing any
// part of the document.
TEST_F(GostAgents, BackEndFailingOnTheSecondReferenceLeavesNoDocument) {
  const std::string tmpl = readFile(xmlPath("gost-multi.tmpl"));
  // A local agent and an HTTP agent that serve the first request through the
  // reference agents and refuse every later one, recording what they got.
  const std::string log = store_->file("local.log");
  const std::string local = store_->secondCallFailsAgent(log, "refusing reference two\n", 2);
  // The handler can run on the server's own threads, so the counter is atomic and the command log
  // is guarded by the mutex.
  std::atomic<int> requests{0};
  std::mutex mutex;
  std::string commands;
  testsupport::LoopbackServer http([&](httplib::Server& server) {
    server.Post("/", [&](const httplib::Request& req, httplib::Response& res) {
      {
        const std::lock_guard lock(mutex);
        // Records the first form field, which is the command.
        commands += req.body.substr(0, req.body.find('&')) + "\n";
      }
      // The first request (counter 0) is forwarded to the real HTTP agent; every later one gets a
      // 503 with the refusal text.
      if (requests++ > 0) {
        res.status = 503;
        res.set_content("refusing reference two", "text/plain");
        return;
      }
      httplib::Client agentd(agentd_->url().substr(0, agentd_->url().size() - 1));
      const auto forwarded = agentd.Post("/", req.body, "application/x-www-form-urlencoded");
      res.status = forwarded ? forwarded->status : 502;
      if (forwarded) res.set_content(forwarded->body, "text/plain");
    });
  });

  const auto viaLocal = sign(local, tmpl);
  EXPECT_EQ(viaLocal.exitCode(), 1);
  EXPECT_EQ(viaLocal.out, "");
  // The local agent's message is followed by one extra empty line.
  EXPECT_EQ(viaLocal.err, "refusing reference two\n\n");
  // Exactly two hash calls: signing stopped at the failing second reference and asked for no
  // third.
  EXPECT_EQ(readFile(log), "hash\nhash\n");

  const auto viaHttp = sign(http.url(), tmpl);
  EXPECT_EQ(viaHttp.exitCode(), 1);
  EXPECT_EQ(viaHttp.out, "");
  EXPECT_EQ(viaHttp.err, "refusing reference two\n");
  // The handler threads write to commands under this mutex, so it is locked before reading.
  const std::lock_guard lock(mutex);
  EXPECT_EQ(commands, "cmd=hash\ncmd=hash\n");
}

}  // namespace
