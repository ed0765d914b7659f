// zandrix-agentd as an HTTP server: what it refuses and how it stops.
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/agentd_process.h"
#include "codec/hex.h"
#include "gost/cpgost.h"
#include "gost/transport.h"
#include "tests/support/loopback_server.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

namespace {

using testsupport::AgentdProcess;

// Each test gets its own agent, with a 4096-byte body limit and four threads.
class Agentd : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::dropProxyEnvironment(); }

  testsupport::TempHome home;
  // Declared after home because members are built in order, and home.path() must exist when the
  // agent starts. The 4096 limit is the text the over-limit case looks for.
  AgentdProcess agentd{{"--max-body", "4096", "--threads", "4"}, {"HOME=" + home.path()}};
};

// One request the agent must refuse: method, path, content type and body are sent as given, with
// the expected status and a piece of the body that must appear.
struct Refusal {
  const char* name;
  const char* method;
  const char* path;
  const char* contentType;
  std::string body;
  int status;
  const char* text;  // part of the body that says why
};

TEST_F(Agentd, RefusesWhatIsNotAnAgentRequest) {
  const char* form = "application/x-www-form-urlencoded";
  // The cases cover form parsing (400), media type (415), path (404), method (405) and size (413).
  // The over-limit body is 12 + 8192 bytes, more than twice the limit.
  const Refusal cases[] = {
      {"no cmd", "POST", "/", form, "in=abc", 400, "cmd"},
      {"unknown cmd", "POST", "/", form, "cmd=decrypt&in=abc", 400, "unknown cmd"},
      {"field without =", "POST", "/", form, "cmd=hash&in", 400, "malformed"},
      {"broken escape", "POST", "/", form, "cmd=hash&in=%G0", 400, "malformed"},
      {"field given twice", "POST", "/", form, "cmd=hash&in=a&in=b", 400, "twice"},
      {"missing field", "POST", "/", form, "cmd=sign&cert=c&store=My&in=abc", 400, "pwd"},
      {"signature not HEX", "POST", "/", form, "cmd=verify&cert=c&store=My&signature=XYZ&in=abc",
       400, "hexadecimal"},
      {"not a form", "POST", "/", "text/plain", "cmd=hash&in=abc", 415, "urlencoded"},
      {"multipart form", "POST", "/", "multipart/form-data; boundary=x", "--x--\r\n", 415,
       "urlencoded"},
      {"other path", "POST", "/other", form, "cmd=hash&in=abc", 404, "not found"},
      {"GET", "GET", "/", form, "", 405, "POST"},
      {"DELETE", "DELETE", "/", form, "", 405, "POST"},
      {"body over the limit", "POST", "/", form, "cmd=hash&in=" + std::string(8192, 'a'), 413,
       "4096"},
  };
  // url() ends with a slash, which is cut off to give the client its base address.
  httplib::Client client(agentd.url().substr(0, agentd.url().size() - 1));
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    req.body = c.body;
    req.set_header("Content-Type", c.contentType);
    auto res = client.send(req);
    // No response means the transport itself failed; to_string names the httplib error.
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    EXPECT_NE(res->body.find(c.text), std::string::npos) << res->body;
  }
}

// Eight threads send five identical hash requests each, and the last answer of each thread must
// equal the local digest.
TEST_F(Agentd, ServesConcurrentRequestsAlike) {
  std::string expected, error;
  ASSERT_EQ(cpgost::Hash("concurrent", expected, error), 0) << error;
  std::vector<std::thread> clients;
  std::vector<std::string> answers(8);
  for (std::string& answer : answers)
    clients.emplace_back([&] {
      std::string out;
      for (int i = 0; i < 5; ++i) {
        out.clear();
        // On the first failure the loop stops, and out keeps the failing text for the comparison
        // below to show.
        if (cpgostext::execRemote(agentd.url(), "cmd=hash&in=concurrent", out) != 0) break;
      }
      answer = out;
    });
  for (auto& t : clients) t.join();
  for (const std::string& answer : answers) EXPECT_EQ(answer, toHex(expected));
}

TEST_F(Agentd, StopsCleanlyOnSigterm) {
  std::string out;
  // A successful request first shows the agent is up and serving. stop must then end it with a
  // normal exit and status 0.
  ASSERT_EQ(cpgostext::execRemote(agentd.url(), "cmd=hash&in=", out), 0) << out;
  const int status = agentd.stop();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// What systemd sees of a Type=notify service: READY=1 once the socket
// listens, STOPPING=1 when it is told to stop.
TEST(AgentdNotify, TellsSystemdWhenReadyAndWhenStopping) {
  testsupport::TempHome home;
  const std::string socketPath = home.path() + "/notify";
  // Datagrams the agent sends to NOTIFY_SOCKET arrive on this socket, bound at that path in the
  // test's home.
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must hold the path plus its terminating zero. addr was zeroed, so copying without the
  // terminator leaves one in place.
  ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
  socketPath.copy(addr.sun_path, socketPath.size());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Reads one datagram, waiting up to 60 s. It returns "(nothing)" on timeout or poll failure and
  // "(error)" if recv fails, so a failing comparison shows which happened.
  auto next = [fd] {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 60000) != 1) return std::string("(nothing)");
    char buf[256];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n < 0 ? std::string("(error)") : std::string(buf, static_cast<std::size_t>(n));
  };

  AgentdProcess agentd({}, {"HOME=" + home.path(), "NOTIFY_SOCKET=" + socketPath});
  EXPECT_EQ(next(), "READY=1");
  std::string out;
  EXPECT_EQ(cpgostext::execRemote(agentd.url(), "cmd=hash&in=", out), 0) << out;
  // stop runs before STOPPING=1 is read. The datagram stays queued in the socket until next()
  // reads it.
  const int status = agentd.stop();
  EXPECT_EQ(next(), "STOPPING=1");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(fd);
}

TEST(AgentdLog, NamesEachRequestButNeverItsPinOrData) {
  testsupport::dropProxyEnvironment();
  testsupport::TempHome home;
  // A distinctive PIN, so that any leak of it into an answer is found by a plain search.
  const std::string pin = "pin-7f3a9c";
  testsupport::ProcessOptions options;
  options.input = pin;
  options.env = {"HOME=" + home.path()};
  const auto made = testsupport::runProcess({ZANDRIX_BIN_DIR "/zandrix-csp", "genkey", "--store",
                                             "My", "--subject", "CN=Agentd Log Test"},
                                            options);
  ASSERT_EQ(made.status, 0) << made.err;

  const std::string log = home.path() + "/agentd.log";
  // The third argument names the log file that the test reads back below.
  AgentdProcess agentd({}, {"HOME=" + home.path()}, log);
  const std::string data = "data-5e1d0b";
  const std::string form = "cmd=sign&cert=Agentd%20Log%20Test&store=My&pwd=";
  const struct {
    std::string body;
    int status;
  } requests[] = {
      {form + pin + "&in=" + data, 0},
      {form + pin + "x&in=" + data, 500},                 // wrong PIN
      {form + pin + "&pwd=" + pin + "&in=" + data, 400},  // PIN given twice
      {"cmd=hash&in=" + data, 0},
  };
  // The four requests are the right PIN, a wrong one, the PIN given twice, and a hash. Not one
  // answer may contain the PIN.
  for (const auto& r : requests) {
    std::string answer;
    EXPECT_EQ(cpgostext::execRemote(agentd.url(), r.body, answer), r.status) << answer;
    EXPECT_EQ(answer.find(pin), std::string::npos) << answer;
  }
  // Stops the agent before the log is read, so every request's line has been written.
  agentd.stop();

  // One line per request, written by whichever worker served it.
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Sorted because workers finish in any order. Two requests succeed (200), the PIN given twice is
  // refused (400) and the wrong PIN fails (500).
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines,
            (std::vector<std::string>{"zandrix-agentd: POST / 200", "zandrix-agentd: POST / 200",
                                      "zandrix-agentd: POST / 400", "zandrix-agentd: POST / 500"}));
}

}  // namespace

namespace {

// The agent keeps a container's key open after the right PIN: a wrong PIN
// that follows must still get exactly the answer a fresh agent gives it.
TEST(AgentdKeys, WrongPinAfterTheRightOneAnswersAsBefore) {
  testsupport::dropProxyEnvironment();
  testsupport::TempHome home;
  const std::string pin = "pin-31c9";
  testsupport::ProcessOptions options;
  options.input = pin;
  options.env = {"HOME=" + home.path()};
  const auto made = testsupport::runProcess({ZANDRIX_BIN_DIR "/zandrix-csp", "genkey", "--store",
                                             "My", "--subject", "CN=Agentd Key Cache"},
                                            options);
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string form = "cmd=sign&cert=Agentd%20Key%20Cache&store=My&in=data&pwd=";
  // Wrong PINs close to the right one: empty, one character short, one character extra, and
  // different letter case.
  const std::vector<std::string> wrongPins = {"", "pin-31c", "pin-31c9x", "PIN-31C9"};

  // What an agent that never saw the right PIN answers.
  std::vector<std::pair<int, std::string>> fresh;
  {
    // The reference agent lives in its own scope, so that object is gone before the second agent
    // is made.
    AgentdProcess agentd({}, {"HOME=" + home.path()});
    for (const std::string& wrong : wrongPins) {
      std::string answer;
      const int status = cpgostext::execRemote(agentd.url(), form + wrong, answer);
      fresh.emplace_back(status, answer);
    }
  }
  AgentdProcess agentd({}, {"HOME=" + home.path()});
  std::string answer;
  // The right PIN goes first, so that every wrong PIN below reaches an agent that already holds
  // the key open.
  ASSERT_EQ(cpgostext::execRemote(agentd.url(), form + pin, answer), 0) << answer;
  for (std::size_t i = 0; i < wrongPins.size(); ++i) {
    answer.clear();
    EXPECT_EQ(cpgostext::execRemote(agentd.url(), form + wrongPins[i], answer), fresh[i].first)
        << wrongPins[i];
    EXPECT_EQ(answer, fresh[i].second) << wrongPins[i];
    // Each wrong PIN must fail. Otherwise two equal answers could both be successes and prove
    // nothing.
    EXPECT_NE(fresh[i].first, 0);
  }
  answer.clear();
  // The right PIN must still work after all the wrong ones.
  EXPECT_EQ(cpgostext::execRemote(agentd.url(), form + pin, answer), 0) << answer;
}

}  // namespace
