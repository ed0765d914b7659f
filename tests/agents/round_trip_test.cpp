// Each reference agent answers what the builtin back end computes: hash,
// sign and verify through cpgostext, from the signer's side, with the same
// store, and failures coming back as the back end's own error text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/agentd_process.h"
#include "gost/cpgostext.h"
#include "tests/support/loopback_server.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

namespace {

const std::string kBin = ZANDRIX_BIN_DIR;
const std::string kSubject = "CN=Zandrix Agent Test, O=Example";
// A subject-text selector: part of the subject as the store shows it.
const std::string kCert = "Zandrix Agent Test";
// The PIN contains &, =, space, + and %, each of which has a meaning in a form body. It reaches
// the key intact only if every back end escapes and unescapes it correctly.
const std::string kPin = "p&w=d +%x";

// One route to the signer. agent is the string given to cpgostext: "builtin", a program path or
// the agent's URL. The failure statuses listed in backends() are -1, 256 and 500.
struct Backend {
  std::string name;
  std::string agent;
  int failure;  // the status a failing operation gives
};

class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::dropProxyEnvironment();
    testsupport::ProcessOptions options;
    options.input = kPin;
    options.env = {"HOME=" + home.path()};
    // genkey reads kPin from standard input and creates the key in the store "My" under the test's
    // home.
    auto made = testsupport::runProcess(
        {kBin + "/zandrix-csp", "genkey", "--store", "My", "--subject", kSubject}, options);
    ASSERT_EQ(made.status, 0) << made.out << made.err;

    // The signer gives a local agent an empty environment; this wrapper
    // points it at the test's stores instead of the user's own.
    wrapper = home.path() + "/agent.sh";
    // The script sets HOME and then execs the real agent with all of its arguments. Because the
    // home path is placed inside single quotes, it must not contain a quote itself.
    std::ofstream(wrapper) << "#!/bin/sh\nHOME='" << home.path() << "' exec '" << kBin
                           << "/zandrix-agent\' \"$@\"\n";
    // Made executable because the signer runs the script as the agent program.
    ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
    agentd = std::make_unique<testsupport::AgentdProcess>(std::vector<std::string>{},
                                                          std::vector{"HOME=" + home.path()});
  }

  // Built on each call, since the agent's URL exists only once SetUp has run.
  std::vector<Backend> backends() const {
    return {{"builtin", "builtin", -1},
            {"zandrix-agent", wrapper, 256},
            {"zandrix-agentd", agentd->url(), 500}};
  }

  testsupport::TempHome home;
  std::string wrapper;
  std::unique_ptr<testsupport::AgentdProcess> agentd;
};

// Each byte value from 0 to 255 once, so that binary data, zero bytes included, must pass through
// every route unchanged.
std::string allBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

// Inputs are short text, empty data, every byte value and 100000 bytes. Every back end must return
// the builtin 32-byte digest.
TEST_F(RoundTrip, HashAsBuiltin) {
  for (const std::string& data :
       {std::string("abc"), std::string(), allBytes(), std::string(100000, 'z')}) {
    std::string expected, digest, error;
    ASSERT_EQ(cpgostext::Hash("builtin", data, expected, error), 0) << error;
    EXPECT_EQ(expected.size(), 32u);
    for (const Backend& b : backends()) {
      SCOPED_TRACE(b.name);
      EXPECT_EQ(cpgostext::Hash(b.agent, data, digest, error), 0) << error;
      EXPECT_EQ(digest, expected);
    }
  }
}

// Each 2012 digest must differ from the default one for the same data, which shows that the
// algorithm is passed on and not dropped; its size must match the algorithm.
TEST_F(RoundTrip, Gost2012HashesAsBuiltin) {
  for (auto algorithm :
       {cpgost::DigestAlgorithm::gostr3411_2012_256, cpgost::DigestAlgorithm::gostr3411_2012_512}) {
    for (const std::string& data : {std::string("abc"), std::string(), allBytes()}) {
      std::string expected, ninetyFour, digest, error;
      ASSERT_EQ(cpgostext::Hash("builtin", data, expected, error, algorithm), 0) << error;
      ASSERT_EQ(cpgostext::Hash("builtin", data, ninetyFour, error), 0) << error;
      EXPECT_EQ(expected.size(), cpgost::digestSize(algorithm));
      EXPECT_NE(expected, ninetyFour);
      for (const Backend& b : backends()) {
        SCOPED_TRACE(b.name + " " + cpgost::protocolName(algorithm));
        EXPECT_EQ(cpgostext::Hash(b.agent, data, digest, error, algorithm), 0) << error;
        EXPECT_EQ(digest, expected);
      }
    }
  }
}

// The HTTP agent and the local program must both refuse sha1, an empty name and an upper-case
// spelling, with the same text, instead of falling back to the default digest.
TEST_F(RoundTrip, UnknownHashAlgorithmIsRefusedNotAnsweredWithGostR3411_94) {
  httplib::Client client(agentd->url().substr(0, agentd->url().size() - 1));
  for (const std::string alg : {"sha1", "", "GOSTR34112012-256"}) {
    SCOPED_TRACE("\"" + alg + "\"");
    auto res =
        client.Post("/", "cmd=hash&alg=" + alg + "&in=abc", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(res->body, "unknown hash algorithm: " + alg);

    testsupport::ProcessOptions options;
    options.input = "YWJj";
    // No environment is inherited, matching how the signer runs the local agent.
    options.inheritEnv = false;
    auto r = testsupport::runProcess({kBin + "/zandrix-agent", "hash", "--alg=" + alg}, options);
    EXPECT_EQ(r.exitCode(), 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "unknown hash algorithm: " + alg);
  }
  testsupport::ProcessOptions options;
  options.input = "YWJj";
  options.inheritEnv = false;
  // --alg given twice is refused even when both names are valid.
  auto twice = testsupport::runProcess(
      {kBin + "/zandrix-agent", "hash", "--alg=gostr34112012-256", "--alg=gostr34112012-512"},
      options);
  EXPECT_EQ(twice.exitCode(), 1);
  EXPECT_EQ(twice.err.rfind("zandrix-agent: --alg given twice\n", 0), 0u) << twice.err;
}

TEST_F(RoundTrip, SignaturesVerifyAcrossBackEnds) {
  // The literal ends at its \0, so data is "<SignedInfo>" followed by the 256 bytes. The zero byte
  // inside allBytes is kept, because that part is a std::string.
  const std::string data = "<SignedInfo>\0" + allBytes();
  for (const Backend& b : backends()) {
    SCOPED_TRACE(b.name);
    std::string signature, error;
    // Each back end signs and builtin verifies, then builtin signs and the back end verifies.
    // Signatures are 64 bytes.
    ASSERT_EQ(cpgostext::Sign(b.agent, "My", kCert, kPin, data, signature, error), 0) << error;
    EXPECT_EQ(signature.size(), 64u);
    EXPECT_EQ(cpgostext::Verify("builtin", "My", kCert, data, signature, error), 0) << error;

    std::string builtinSignature;
    ASSERT_EQ(cpgostext::Sign("builtin", "My", kCert, kPin, data, builtinSignature, error), 0);
    EXPECT_EQ(cpgostext::Verify(b.agent, "My", kCert, data, builtinSignature, error), 0) << error;
  }
}

// Every failing call made through builtin gives -1 and an error text. Each back end must give its
// own failure status and the same text; with stepOnly, only the part before the first ". " is
// compared.
TEST_F(RoundTrip, FailuresComeBackAsTheBackEndsText) {
  std::string signature, error;
  ASSERT_EQ(cpgostext::Sign("builtin", "My", kCert, kPin, "data", signature, error), 0);
  std::string tampered = signature;
  // Flips the lowest bit of byte 10, so the signature no longer matches the data.
  tampered[10] ^= 0x01;

  struct Op {
    const char* name;
    std::function<int(const std::string& agent, std::string& error)> call;
    // This message ends with whatever last error the process happens to
    // hold, which differs between processes; only its step is compared.
    bool stepOnly = false;
  };
  std::string ignored;
  const Op ops[] = {
      {"signature does not verify",
       [&](const std::string& a, std::string& e) {
         return cpgostext::Verify(a, "My", kCert, "data", tampered, e);
       }},
      {"data changed",
       [&](const std::string& a, std::string& e) {
         // "date" differs from the signed "data" by one letter.
         return cpgostext::Verify(a, "My", kCert, "date", signature, e);
       }},
      {"wrong PIN",
       [&](const std::string& a, std::string& e) {
         return cpgostext::Sign(a, "My", kCert, "wrong", "data", ignored, e);
       }},
      {"no such certificate",
       [&](const std::string& a, std::string& e) {
         return cpgostext::Sign(a, "My", "CN=Nobody", kPin, "data", ignored, e);
       }},
      {"empty selector",
       [&](const std::string& a, std::string& e) {
         return cpgostext::Verify(a, "My", "", "data", signature, e);
       },
       true},
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    std::string expected;
    ASSERT_EQ(op.call("builtin", expected), -1);
    ASSERT_FALSE(expected.empty());
    for (const Backend& b : backends()) {
      SCOPED_TRACE(b.name);
      EXPECT_EQ(op.call(b.agent, error), b.failure);
      // For the empty selector this compares "Cert parameter is empty", the step name before the
      // first ". ".
      if (op.stepOnly)
        EXPECT_EQ(error.substr(0, error.find(". ")), expected.substr(0, expected.find(". ")));
      else
        EXPECT_EQ(error, expected);
    }
  }
}

// A bare program path with no wrapper, so the agent gets only the empty environment and must still
// hash.
TEST(LocalAgent, RunsWithTheEmptyEnvironmentTheSignerGivesIt) {
  std::string expected, digest, error;
  ASSERT_EQ(cpgostext::Hash("builtin", "abc", expected, error), 0) << error;
  EXPECT_EQ(cpgostext::Hash(kBin + "/zandrix-agent", "abc", digest, error), 0) << error;
  EXPECT_EQ(digest, expected);
}

// Each bad command line or input must give exit 1, nothing on stdout, and stderr naming the
// problem.
TEST(LocalAgent, RefusesMalformedRequests) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    const char* text;
  } cases[] = {
      {"no command", {}, "", "usage"},
      {"unknown command", {"decrypt"}, "", "usage"},
      {"unknown option", {"sign", "--pin=1"}, "\n", "unknown option --pin"},
      {"hash takes no options", {"hash", "--cert=x"}, "YWJj", "hash takes no --cert"},
      {"no PIN line", {"sign", "--cert=x", "--store=My"}, "YWJj", "PIN"},
      {"not Base64", {"hash"}, "!!!", "Base64"},
      {"no signature", {"verify", "--cert=x", "--store=My"}, "YWJj", "--signature"},
      {"signature not HEX", {"verify", "--cert=x", "--signature=0G"}, "YWJj", "hexadecimal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{kBin + "/zandrix-agent"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testsupport::ProcessOptions options;
    options.input = c.input;
    options.inheritEnv = false;
    auto r = testsupport::runProcess(args, options);
    EXPECT_EQ(r.exitCode(), 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
  }
}

// Standard input is closed, or is replaced by a directory, in the child before exec. Reading must
// fail with exit 1 rather than be taken as empty data to hash.
TEST(LocalAgent, UnreadableInputIsAFailureNotEmptyData) {
  const std::pair<const char*, std::function<bool()>> cases[] = {
      {"closed", [] { return ::close(STDIN_FILENO) == 0; }},
      {"a directory",
       [] {
         // dup2 places the directory on descriptor 0, so reading standard input fails.
         const int dir = ::open("/", O_RDONLY | O_DIRECTORY);
         return dir >= 0 && ::dup2(dir, STDIN_FILENO) == STDIN_FILENO;
       }},
  };
  for (const auto& [name, setUp] : cases) {
    SCOPED_TRACE(name);
    testsupport::ProcessOptions options;
    options.inheritEnv = false;
    options.beforeExec = setUp;
    auto r = testsupport::runProcess({kBin + "/zandrix-agent", "hash"}, options);
    EXPECT_EQ(r.exitCode(), 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("cannot read the input: ", 0), 0u) << r.err;
  }
}

}  // namespace
