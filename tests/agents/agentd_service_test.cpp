// zandrix-agentd as a network service: its port is its own, slow or idle
// clients cannot hold up other callers, framing is strict, every request
// starts with a clean error state, and a stop finishes what is in progress.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/agentd_process.h"
#include "codec/hex.h"
#include "gost/cpgost.h"
#include "gost/cpgostext.h"
#include "gost/transport.h"
#include "tests/support/loopback_server.h"
#include "tests/support/child_process.h"
#include "tests/support/raw_connection.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using testsupport::AgentdProcess;
using testsupport::RawConnection;

// Directory of the built programs, fixed at compile time by ZANDRIX_BIN_DIR; every program the
// tests start is named relative to it.
const std::string kBin = ZANDRIX_BIN_DIR;

// Measures how long f takes on the steady clock, so a change of the system clock cannot skew the
// result, and truncates it to whole milliseconds.
std::chrono::milliseconds timed(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

// Builds a complete hash request by hand, with the data put into the body unescaped.
// Content-Length counts 9 bytes for "cmd=hash&", 3 for "in=" and then the data, so 50 bytes of
// data give a length of 62.
std::string hashRequest(const std::string& data) {
  return "POST / HTTP/1.1\r\nHost: agent\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: " +
         std::to_string(9 + 3 + data.size()) + "\r\n\r\ncmd=hash&in=" + data;
}

class AgentdService : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::dropProxyEnvironment(); }
  // A fresh HOME for each test. Every agent and tool started here is given it, so the stores made
  // here are the ones the agent opens.
  testsupport::TempHome home;
};

TEST_F(AgentdService, APortInUseIsAnErrorNotAShare) {
  AgentdProcess first({}, {"HOME=" + home.path()});
  testsupport::ProcessOptions options;
  options.env = {"HOME=" + home.path()};
  const std::string address = "127.0.0.1:" + std::to_string(first.port());
  // Runs the second agent to the end rather than in the background, so that its exit code and
  // output can be checked.
  const auto second =
      testsupport::runProcess({kBin + "/zandrix-agentd", "--listen", address}, options);
  EXPECT_EQ(second.exitCode(), 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err,
            "zandrix-agentd: cannot listen on " + address + ": Address already in use\n");
  std::string out;
  // The first agent must still answer after the failed start. An empty input is a valid hash
  // request.
  EXPECT_EQ(cpgostext::execRemote(first.url(), "cmd=hash&in=", out), 0) << out;
}

TEST_F(AgentdService, ListensOnAnIpv6Literal) {
  // Held by pointer so that the start can be tried inside the try block and the test skipped on a
  // host without IPv6 loopback.
  std::unique_ptr<AgentdProcess> agentd;
  try {
    agentd = std::make_unique<AgentdProcess>(std::vector<std::string>{"--listen", "[::1]:0"},
                                             std::vector<std::string>{"HOME=" + home.path()});
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
  }
  // rfind at position 0 tests for a prefix. The address must begin with the bracketed form
  // "[::1]:", followed by the port picked because ":0" was asked for.
  EXPECT_EQ(agentd->hostPort().rfind("[::1]:", 0), 0u) << agentd->hostPort();
  std::string expected, out, error;
  // The local hash is the reference. The agent must send back exactly its hex text.
  ASSERT_EQ(cpgost::Hash("v6", expected, error), 0) << error;
  ASSERT_EQ(cpgostext::execRemote(agentd->url(), "cmd=hash&in=v6", out), 0) << out;
  EXPECT_EQ(out, toHex(expected));
}

TEST_F(AgentdService, IdleAndSlowClientsDoNotDelayOthers) {
  // Runs two worker threads with a 3-second request deadline. Each of the caller's requests below
  // must still be answered in under a second while 72 other connections are open.
  AgentdProcess agentd({"--threads", "2", "--request-timeout", "3"}, {"HOME=" + home.path()});
  std::vector<std::unique_ptr<RawConnection>> idle;
  // These 64 connections send nothing at all, which is many times more than the two worker
  // threads.
  for (int i = 0; i < 64; ++i) idle.push_back(std::make_unique<RawConnection>(agentd.port()));
  // Eight clients that send a request one byte a second.
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 8; ++i) slow.push_back(std::make_unique<RawConnection>(agentd.port()));
  // Set once every connection has been seen closed, so the trickle stops early and join does not
  // wait out the whole request.
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    const std::string request = hashRequest(std::string(50, 'a'));
    // This request is 163 bytes long: the headers take 101 and the body takes 62. At one byte a
    // second it would take over two and a half minutes, far past the 3-second deadline.
    for (std::size_t at = 0; at < request.size() && !done; ++at) {
      for (auto& c : slow) c->send(request.substr(at, 1));
      std::this_thread::sleep_for(1s);
    }
  });

  std::string expected, error;
  ASSERT_EQ(cpgost::Hash("caller", expected, error), 0) << error;
  // Three calls 300 ms apart, made while the slow clients are still in the middle of their
  // requests.
  for (int i = 0; i < 3; ++i) {
    std::string out;
    const auto took = timed([&] {
      EXPECT_EQ(cpgostext::execRemote(agentd.url(), "cmd=hash&in=caller", out), 0) << out;
    });
    EXPECT_EQ(out, toHex(expected));
    EXPECT_LT(took, 1000ms);
    std::this_thread::sleep_for(300ms);
  }

  // None of them completes a request within the deadline, so each is closed.
  bool closed = false;
  for (auto* group : {&idle, &slow}) {
    for (auto& c : *group) {
      // Waits 20 s, well past the deadline, for the server to close the connection;
      // readUntilClosed reports through closed whether it did.
      c->readUntilClosed(20s, closed);
      EXPECT_TRUE(closed);
    }
  }
  // Ends the trickle before join; otherwise the thread keeps writing to closed sockets for the
  // rest of the request.
  done = true;
  trickle.join();
}

TEST_F(AgentdService, ConnectionsOverTheLimitGet503AtOnce) {
  // The 30-second deadline keeps the eight idle connections open for the whole test, so all eight
  // connection slots stay taken.
  AgentdProcess agentd({"--max-connections", "8", "--request-timeout", "30"},
                       {"HOME=" + home.path()});
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 8; ++i) idle.push_back(std::make_unique<RawConnection>(agentd.port()));
  std::this_thread::sleep_for(200ms);  // let the server count them

  std::string out;
  const auto took =
      timed([&] { EXPECT_EQ(cpgostext::execRemote(agentd.url(), "cmd=hash&in=x", out), 503); });
  EXPECT_EQ(out, "too many connections");
  // 5000 ms is far below the 30-second deadline. A pass therefore means the 503 did not wait for a
  // slot to free up.
  EXPECT_LT(took, 5000ms);

  // Closing the idle connections frees their slots, so after a pause a normal request must succeed
  // again.
  idle.clear();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(cpgostext::execRemote(agentd.url(), "cmd=hash&in=x", out), 0) << out;
}

TEST_F(AgentdService, AmbiguousMessageLengthIsRefusedAndTheConnectionClosed) {
  AgentdProcess agentd({}, {"HOME=" + home.path()});
  const std::string head =
      "POST / HTTP/1.1\r\nHost: agent\r\nContent-Type: application/x-www-form-urlencoded\r\n";
  const struct {
    const char* name;
    std::string framing;
  } cases[] = {
      {"two lengths", "Content-Length: 5\r\nContent-Length: 15\r\n"},
      {"a list of two lengths", "Content-Length: 5, 15\r\n"},
      {"length and chunked", "Content-Length: 15\r\nTransfer-Encoding: chunked\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The body begins with "cmd=h", which is exactly 5 bytes. Under a length of 5, the full hash
    // request sent after it would be read as a second request on the same connection.
    RawConnection conn(agentd.port());
    // What follows the first body would be a second request if the first
    // length were believed.
    conn.send(head + c.framing + "\r\ncmd=h" + hashRequest("smuggled"));
    bool closed = false;
    const std::string answer = conn.readUntilClosed(10s, closed);
    // The answer must start with a 400 and contain no 200 anywhere; a 200 would mean the second
    // request was served.
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 ", 0), 0u) << answer;
    EXPECT_EQ(answer.find("HTTP/1.1 200"), std::string::npos) << answer;
    EXPECT_TRUE(closed);
  }
  // Two equal lengths are one length.
  RawConnection conn(agentd.port());
  // 15 is the length of "cmd=hash&in=abc". Connection: close makes the server close after
  // answering, which lets readUntilClosed return.
  conn.send(head + "Content-Length: 15\r\nContent-Length: 15\r\nConnection: close\r\n\r\n" +
            "cmd=hash&in=abc");
  bool closed = false;
  const std::string answer = conn.readUntilClosed(10s, closed);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
}

TEST_F(AgentdService, ErrorTextsNeverCarryAnEarlierRequestsError) {
  testsupport::ProcessOptions options;
  // The PIN for the new key's container, read by genkey from its standard input.
  options.input = "1234";
  options.env = {"HOME=" + home.path()};
  const auto made = testsupport::runProcess(
      {kBin + "/zandrix-csp", "genkey", "--store", "My", "--subject", "CN=Error State"}, options);
  ASSERT_EQ(made.status, 0) << made.err;
  // A single worker thread, so that all three requests below run on the same thread, where any
  // leftover error state would show.
  AgentdProcess agentd({"--threads", "1"}, {"HOME=" + home.path()});

  // What a caller gets on a thread that has seen no earlier failure.
  std::string expected;
  // A new thread gives the reference answer, free of any failure seen earlier on the test's main
  // thread.
  std::thread([&] {
    cpgostext::Verify("builtin", "My", "", "data", std::string(32, 'x'), expected);
  }).join();
  // An empty selector must fail with this message. Only the start of the text is fixed here.
  ASSERT_EQ(expected.rfind("Cert parameter is empty. ", 0), 0u) << expected;

  std::string first, wrongPin, again, ignored;
  EXPECT_EQ(cpgostext::Verify(agentd.url(), "My", "", "data", std::string(32, 'x'), first), 500);
  EXPECT_EQ(cpgostext::Sign(agentd.url(), "My", "Error State", "4321", "data", ignored, wrongPin),
            500);
  // The wrong PIN puts an error of its own between the two verifies. Each verify must then still
  // equal the reference.
  EXPECT_NE(wrongPin, "");
  EXPECT_EQ(cpgostext::Verify(agentd.url(), "My", "", "data", std::string(32, 'x'), again), 500);
  EXPECT_EQ(first, expected);
  EXPECT_EQ(again, expected);
}

TEST_F(AgentdService, SigtermFinishesRequestsInProgressAndExitsZero) {
  AgentdProcess agentd({}, {"HOME=" + home.path()});
  const std::string request = hashRequest("in-flight");
  // Sends all but the last 5 bytes, so each request is still incomplete when the signal arrives.
  const std::size_t half = request.size() - 5;
  std::vector<std::unique_ptr<RawConnection>> conns;
  for (int i = 0; i < 4; ++i) {
    conns.push_back(std::make_unique<RawConnection>(agentd.port()));
    conns.back()->send(request.substr(0, half));
  }
  // Gives the server time to accept all four connections and start reading them before SIGTERM.
  std::this_thread::sleep_for(300ms);
  kill(agentd.pid(), SIGTERM);
  std::this_thread::sleep_for(500ms);
  // No new callers once stopping.
  std::string out;
  // Expects -1 rather than an HTTP status such as 503: a caller arriving after the signal gets no
  // HTTP answer at all.
  EXPECT_EQ(cpgostext::execRemote(agentd.url(), "cmd=hash&in=", out), -1) << out;

  std::string expected, error;
  ASSERT_EQ(cpgost::Hash("in-flight", expected, error), 0) << error;
  for (auto& c : conns) c->send(request.substr(half));
  for (auto& c : conns) {
    bool closed = false;
    const std::string answer = c->readUntilClosed(10s, closed);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
    // The hex digest must follow the blank line that ends the headers, as the whole body.
    EXPECT_NE(answer.find("\r\n\r\n" + toHex(expected)), std::string::npos) << answer;
    EXPECT_TRUE(closed);
  }
  // stop returns the wait status. WIFEXITED rules out death by a signal before WEXITSTATUS is
  // read.
  const int status = agentd.stop();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
