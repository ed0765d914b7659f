// What an agent receives for each operation and how its answer is read,
// checked from the agent's side: a recording agent program and a recording
// HTTP server.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "gost/cpgostext.h"
#include "tests/support/loopback_server.h"

namespace {

// The recording agent echoes argv[0], so every expected record begins with this exact path.
const std::string kAgent = ZANDRIX_BIN_DIR "/zx_test_agent";

// Builds the exact text the recording agent writes: one "argv[i]=" line per argument numbered from
// 0, then "stdin=" and the raw input with no trailing newline. For example, {"hash"} with "YWJj"
// gives "argv[0]=<kAgent>\nargv[1]=hash\nstdin=YWJj".
std::string argvRecord(std::initializer_list<std::string> words, const std::string& input) {
  std::string record = "argv[0]=" + kAgent + "\n";
  int i = 1;
  for (const std::string& w : words) record += "argv[" + std::to_string(i++) + "]=" + w + "\n";
  return record + "stdin=" + input;
}

TEST(LocalAgentProtocol, ArgumentsAndStandardInput) {
  std::string result, error;
  // The recording agent exits with 1, so what it received comes back as error.
  EXPECT_EQ(cpgostext::Hash(kAgent, "abc", result, error), 256);
  EXPECT_EQ(error, argvRecord({"hash"}, "YWJj"));
  EXPECT_EQ(result, "");

  EXPECT_EQ(cpgostext::Hash(kAgent, "", result, error), 256);
  EXPECT_EQ(error, argvRecord({"hash"}, "")) << "empty data writes nothing";

  // The PIN travels on stdin as a first line before the Base64 data, so even an empty PIN leaves
  // the leading "\n". Certificate and store go as --cert= then --store= arguments.
  EXPECT_EQ(cpgostext::Sign(kAgent, "My", "CN=Test, O=\"x y\"", "", "abc", result, error), 256);
  EXPECT_EQ(error, argvRecord({"sign", "--cert=CN=Test, O=\"x y\"", "--store=My"}, "\nYWJj"))
      << "an empty PIN still leads with its newline";

  EXPECT_EQ(cpgostext::Sign(kAgent, "", "$(id);`x`", "12345678", "ab", result, error), 256);
  EXPECT_EQ(error, argvRecord({"sign", "--cert=$(id);`x`", "--store="}, "MTIzNDU2Nzg=\nYWI="))
      << "values are single arguments, never seen by a shell; the PIN only on stdin";

  // The signature bytes 0x0A 0xFF are passed as upper-case hex "0AFF" in --signature, while the
  // data still travels Base64 on stdin.
  EXPECT_EQ(cpgostext::Verify(kAgent, "Root", "ab|CN=x", "abc", "\x0a\xff", error), 256);
  EXPECT_EQ(error,
            argvRecord({"verify", "--cert=ab|CN=x", "--store=Root", "--signature=0AFF"}, "YWJj"));
}

// c.data is what the caller Base64-encodes onto the agent's stdin, so "reply CODE TEXT" makes the
// agent answer TEXT with exit CODE. Exit 2 gives status 512.
TEST(LocalAgentProtocol, Answers) {
  struct Case {
    const char* name;
    std::string data;
    int status;
    std::string result, error;
  } cases[] = {
      {"HEX answer", "reply 0 AB01", 0, "\xab\x01", ""},
      {"lower case digits", "reply 0 ab01", 0, "\xab\x01", ""},
      {"one trailing newline is dropped", "reply 0 AB01\n", 0, "\xab\x01", ""},
      {"CR LF leaves a ?", "reply 0 AB01\r\n", 0, "\xab\x01?", ""},
      {"not validated", "reply 0 0G", 0, "?", ""},
      {"empty answer", "reply 0", 0, "", ""},
      {"failure text", "reply 2 key not found", 512, "", "key not found"},
  };
  // Hex answers decode to bytes without regard to case, and at most one trailing newline is
  // dropped. An invalid pair such as "0G", or a lone leftover character such as the CR in
  // "AB01\r", decodes to a single '?' while the status stays 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every output starts as "stale", so each case also shows that result and error are both
    // overwritten, to "" wherever the case expects nothing.
    std::string digest = "stale", signature = "stale", error = "stale";
    EXPECT_EQ(cpgostext::Hash(kAgent, c.data, digest, error), c.status);
    EXPECT_EQ(digest, c.result);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(cpgostext::Sign(kAgent, "My", "c", "pin", c.data, signature, error), c.status);
    EXPECT_EQ(signature, c.result);
    EXPECT_EQ(error, c.error);
  }
  std::string error = "stale";
  // On exit 0 the text a verify agent writes is dropped: error becomes "" even though the agent
  // wrote "anything".
  EXPECT_EQ(cpgostext::Verify(kAgent, "My", "c", "reply 0 anything", "s", error), 0);
  EXPECT_EQ(error, "") << "a verify answer is ignored";
  EXPECT_EQ(cpgostext::Verify(kAgent, "My", "c", "reply 1 bad signature", "s", error), 256);
  EXPECT_EQ(error, "bad signature");

  std::string digest;
  // A path that cannot be executed is reported as status 256, like an exit with 1, with the error
  // text starting "exec of the child process. ".
  EXPECT_EQ(cpgostext::Hash("/nonexistent/agent", "abc", digest, error), 256);
  EXPECT_EQ(error.rfind("exec of the child process. ", 0), 0u) << error;
}

// Records each request and answers with what the test asks for.
class RecordingAgent {
 public:
  // The handler runs on the server's thread. lock_ guards every field it shares with the test
  // thread, and answer() may change the reply between requests.
  RecordingAgent()
      : server_([this](httplib::Server& s) {
          s.Post("/agent", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> hold(lock_);
            body_ = req.body;
            target_ = req.target;
            res.status = status_;
            if (!reply_.empty()) res.set_content(reply_, "text/plain");
          });
        }) {}

  std::string url() const { return server_.url("/agent"); }
  void answer(int status, const std::string& reply) {
    std::lock_guard<std::mutex> hold(lock_);
    status_ = status;
    reply_ = reply;
  }
  std::string body() {
    std::lock_guard<std::mutex> hold(lock_);
    return body_;
  }
  std::string target() {
    std::lock_guard<std::mutex> hold(lock_);
    return target_;
  }

 private:
  std::mutex lock_;
  int status_ = 200;
  std::string reply_, body_, target_;
  // Declared last, so it is constructed after, and destroyed before, the fields its handler reads
  // through `this`.
  testsupport::LoopbackServer server_;
};

TEST(RemoteAgentProtocol, FormBodies) {
  RecordingAgent agent;
  std::string result, error;
  EXPECT_EQ(cpgostext::Hash(agent.url(), "a b", result, error), 0);
  // Each form value is percent-encoded, and a space becomes %20, not '+'.
  EXPECT_EQ(agent.body(), "cmd=hash&in=a%20b");

  EXPECT_EQ(cpgostext::Hash(agent.url(), std::string("\0~+/=%\xff", 7), result, error), 0);
  // Every byte shown, even '~' and NUL, becomes %XX in upper-case hex, so the data arrives
  // unchanged as bytes.
  EXPECT_EQ(agent.body(), "cmd=hash&in=%00%7E%2B%2F%3D%25%FF") << "data as raw bytes";

  EXPECT_EQ(cpgostext::Sign(agent.url(), "My", "CN=A B", "", "abc", result, error), 0);
  // Sign fields come in the order cmd, cert, store, pwd, in. Empty values still appear, as "pwd="
  // or "in=".
  EXPECT_EQ(agent.body(), "cmd=sign&cert=CN%3DA%20B&store=My&pwd=&in=abc");

  EXPECT_EQ(cpgostext::Sign(agent.url(), "", "0A|CN=x", "p&w=d", "", result, error), 0);
  EXPECT_EQ(agent.body(), "cmd=sign&cert=0A%7CCN%3Dx&store=&pwd=p%26w%3Dd&in=");
  EXPECT_EQ(agent.target(), "/agent") << "the PIN never goes into the URL";

  EXPECT_EQ(cpgostext::Verify(agent.url(), "My", "c", "abc", "\x0a\xff", error), 0);
  // Verify sends the signature as hex text "0AFF" in its own field, ahead of `in`.
  EXPECT_EQ(agent.body(), "cmd=verify&cert=c&store=My&signature=0AFF&in=abc");
}

// The hash algorithm is named only for GOST R 34.11-2012: a GOST R 34.11-94
// request is byte for byte what it always was, on both transports.
TEST(AgentProtocol, HashAlgorithmFieldOnlyFor2012) {
  using cpgost::DigestAlgorithm;
  struct Case {
    DigestAlgorithm algorithm;
    std::vector<std::string> localWords;
    std::string remoteBody;
  };
  // For GOST R 34.11-94 no alg field is added. For 2012 it goes right after cmd, as --alg= locally
  // and as alg= in the form.
  const Case cases[] = {
      {DigestAlgorithm::gostr3411_94, {"hash"}, "cmd=hash&in=a%20b"},
      {DigestAlgorithm::gostr3411_2012_256,
       {"hash", "--alg=gostr34112012-256"},
       "cmd=hash&alg=gostr34112012-256&in=a%20b"},
      {DigestAlgorithm::gostr3411_2012_512,
       {"hash", "--alg=gostr34112012-512"},
       "cmd=hash&alg=gostr34112012-512&in=a%20b"},
  };
  RecordingAgent remote;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remoteBody);
    std::string digest, error;
    // Locally the status is 256 because the recording agent exits 1, and "a b" arrives on stdin as
    // its Base64 "YSBi".
    EXPECT_EQ(cpgostext::Hash(kAgent, "a b", digest, error, c.algorithm), 256);
    std::string expected = "argv[0]=" + kAgent + "\n";
    for (std::size_t i = 0; i < c.localWords.size(); ++i)
      expected += "argv[" + std::to_string(i + 1) + "]=" + c.localWords[i] + "\n";
    EXPECT_EQ(error, expected + "stdin=YSBi");
    EXPECT_EQ(cpgostext::Hash(remote.url(), "a b", digest, error, c.algorithm), 0);
    EXPECT_EQ(remote.body(), c.remoteBody);
  }
}

TEST(RemoteAgentProtocol, Answers) {
  RecordingAgent agent;
  std::string digest, signature, error;

  // A 200 answer is hex text, trailing newline included, decoded to the bytes 0xAB 0x01 just as
  // for a local agent.
  agent.answer(200, "AB01\n");
  EXPECT_EQ(cpgostext::Hash(agent.url(), "x", digest, error), 0);
  EXPECT_EQ(digest, "\xab\x01");
  EXPECT_EQ(cpgostext::Sign(agent.url(), "My", "c", "p", "x", signature, error), 0);
  EXPECT_EQ(signature, "\xab\x01");
  EXPECT_EQ(error, "");

  agent.answer(204, "");
  error = "stale";
  // A status other than 200 is returned as is. For 204 with no body, both digest and the
  // previously "stale" error end up empty.
  EXPECT_EQ(cpgostext::Hash(agent.url(), "x", digest, error), 204);
  EXPECT_EQ(digest, "");
  EXPECT_EQ(error, "");

  agent.answer(500, "CryptSignHash. failed (0x1)");
  // On 500 the body becomes the error text and the signature is cleared. Verify reports the same
  // way.
  EXPECT_EQ(cpgostext::Sign(agent.url(), "My", "c", "p", "x", signature, error), 500);
  EXPECT_EQ(signature, "");
  EXPECT_EQ(error, "CryptSignHash. failed (0x1)");
  EXPECT_EQ(cpgostext::Verify(agent.url(), "My", "c", "x", "s", error), 500);
  EXPECT_EQ(error, "CryptSignHash. failed (0x1)");
}

}  // namespace

namespace {

// Everything but the exact word "builtin" and a value starting with "/" is
// a URL. A loopback server posing as the HTTP proxy sees every such request
// without any name having to resolve.
TEST(AgentChoice, OnlyTheExactWordAndALeadingSlashDecide) {
  // Each handled request records req.target, which for a proxied request carries the absolute URL.
  // The list therefore shows which values went out over HTTP and as what URL.
  std::mutex lock;
  std::vector<std::string> targets;
  testsupport::LoopbackServer proxy([&](httplib::Server& s) {
    s.Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> hold(lock);
      targets.push_back(req.target);
      res.set_content("AB", "text/plain");
    });
  });
  ::setenv("http_proxy", proxy.url().c_str(), 1);
  std::string digest, error;
  // "BUILTIN" differs from the exact word only in case, so it goes to the proxy, and its "AB"
  // answer decodes to the single byte 0xAB.
  EXPECT_EQ(cpgostext::Hash("BUILTIN", "abc", digest, error), 0) << error;
  EXPECT_EQ(digest, "\xab");
  EXPECT_EQ(cpgostext::Hash("bin/zandrix-agent", "abc", digest, error), 0) << error;
  EXPECT_EQ(cpgostext::Hash("builtin", "abc", digest, error), 0) << error;
  // 32 bytes where the proxy's "AB" would give one, so the lower-case word was computed in
  // process.
  EXPECT_EQ(digest.size(), 32u) << "computed in process";
  ::unsetenv("http_proxy");

  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(targets, (std::vector<std::string>{"http://BUILTIN/", "http://bin/zandrix-agent"}));
}

}  // namespace
