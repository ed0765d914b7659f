// Several zandrix-agentd instances behind the HAProxy configuration in
// deploy/: the signer reaches them over TLS through the proxy with Basic
// credentials, one agent is stopped and started again in the middle of the
// run, and every document still comes back signed and verifies with the
// xmlsec1 tool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/agentd_process.h"
#include "codec/base64.h"
#include "tests/support/gost_fixture.h"
#include "tests/support/loopback_server.h"
#include "tests/support/child_process.h"
#include "tests/support/raw_connection.h"
#include "tests/support/test_ca.h"

namespace {

using namespace std::chrono_literals;
using enginetest::GostStore;
using enginetest::readFile;
using enginetest::replaceOnce;
using enginetest::writeFile;
using enginetest::xmlPath;

const std::string kHaproxy = "/usr/sbin/haproxy";
const std::string kConfig = ZANDRIX_SOURCE_DIR "/deploy/haproxy.cfg";
const std::string kUser = "signer";
// The signer sends these credentials. The password is hashed into the agents' users file, and the
// user name ends each signing line in an agent log.
const std::string kPassword = "proxy-test-pw";

// addr is zero-initialised, so sin_port is 0 and bind lets the kernel pick a free loopback port.
// getsockname reads the port back before the socket is closed.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// HAProxy in the foreground with the deploy configuration, stopped at the
// end of the test.
class Proxy {
 public:
  // The child sends its output to the log in append mode and runs haproxy in the foreground with
  // only the given environment; it exits with 127 if execve returns. The parent tries to connect
  // up to 100 times, 100 ms apart (about 10 s), and returns on the first success. If none
  // succeeds, it throws with the log's contents.
  Proxy(const std::vector<std::string>& env, const std::string& log, int port) {
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      std::vector<std::string> args = {kHaproxy, "-db", "-f", kConfig};
      std::vector<char*> argv, envp;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      // The environment strings are copied because execve needs non-const char pointers.
      std::vector<std::string> e = env;
      for (auto& x : e) envp.push_back(x.data());
      envp.push_back(nullptr);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    for (int i = 0; i < 100; ++i) {
      try {
        testsupport::RawConnection probe(port);
        return;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(100ms);
      }
    }
    throw std::runtime_error("haproxy did not start: " + readFile(log));
  }
  // SIGTERM stops haproxy, and waitpid reaps it so no zombie is left.
  ~Proxy() {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
};

// Signing requests an agent answered, by its access log (health checks
// carry no credentials and are not counted).
std::size_t served(const std::string& log) {
  // Only exact lines count, so 401 health-check lines ("-" in place of a user) never match.
  std::ifstream in(log);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);)
    if (line == "zandrix-agentd: POST / 200 " + kUser) ++n;
  return n;
}

TEST(ScaleOut, TwoAgentsBehindTheProxyOneRestartedMidRun) {
  ASSERT_EQ(access(kHaproxy.c_str(), X_OK), 0) << "tools/setup-deps.sh installs haproxy";
  if (!testsupport::TestCa::namespacesWork())
    GTEST_SKIP() << "private mount namespaces need root here";
  testsupport::dropProxyEnvironment();
  GostStore store;
  testsupport::TestCa ca(store.home());

  testsupport::ProcessOptions hashing;
  hashing.input = kPassword + "\n";
  // The agent reads the password from standard input, and its output is written whole after
  // "signer:".
  const auto hash =
      testsupport::runProcess({ZANDRIX_BIN_DIR "/zandrix-agentd", "--hash-password"}, hashing);
  ASSERT_EQ(hash.exitCode(), 0) << hash.err;
  const std::string users = store.file("users");
  writeFile(users, kUser + ":" + hash.out);

  const int ports[2] = {freePort(), freePort()};
  const std::string logs[2] = {store.file("agent1.log"), store.file("agent2.log")};
  // A restart builds a new process on the same port with the same log path, so the proxy's backend
  // address stays valid.
  auto startAgent = [&](int i) {
    return std::make_unique<testsupport::AgentdProcess>(
        std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(ports[i]), "--auth-file",
                                 users},
        std::vector<std::string>{"HOME=" + store.home()}, logs[i]);
  };
  std::unique_ptr<testsupport::AgentdProcess> agents[2] = {startAgent(0), startAgent(1)};

  const int proxyPort = freePort();
  const std::vector<std::string> proxyEnv = {"ZX_PROXY_BIND=127.0.0.1:" + std::to_string(proxyPort),
                                             "ZX_PROXY_PEM=" + ca.serverPem(),
                                             "ZX_AGENT1=127.0.0.1:" + std::to_string(ports[0]),
                                             "ZX_AGENT2=127.0.0.1:" + std::to_string(ports[1])};
  {
    testsupport::ProcessOptions check;
    check.env = proxyEnv;
    check.inheritEnv = false;
    // The configuration is checked with -c first, so a bad configuration fails here with haproxy's
    // own output rather than as a startup timeout.
    const auto checked = testsupport::runProcess({kHaproxy, "-c", "-f", kConfig}, check);
    ASSERT_EQ(checked.exitCode(), 0) << checked.out << checked.err;
  }
  Proxy proxy(proxyEnv, store.file("haproxy.log"), proxyPort);
  // The proxy sends callers to an agent once it has passed two checks.
  auto checks = [](const std::string& log) {
    std::ifstream in(log);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line == "zandrix-agentd: POST / 401 -";
    return n;
  };
  // Waits up to 600 × 100 ms = 60 s until each agent has logged two unauthenticated checks, then
  // 500 ms more.
  for (int i = 0; i < 600 && (checks(logs[0]) < 2 || checks(logs[1]) < 2); ++i)
    std::this_thread::sleep_for(100ms);
  std::this_thread::sleep_for(500ms);

  const std::string url =
      "https://" + kUser + ":" + kPassword + "@127.0.0.1:" + std::to_string(proxyPort) + "/";
  const std::string tmpl = readFile(xmlPath("gost2001.tmpl"));
  constexpr int kDocuments = 200;
  constexpr int kCallers = 4;
  // next hands out document numbers 0 to 199 across the callers. finished counts documents done
  // whether or not they succeeded, and it drives waitFor.
  std::atomic<int> next{0}, finished{0}, signedOk{0}, verified{0};
  auto caller = [&] {
    // next++ is an atomic fetch-and-increment, so each number goes to exactly one caller.
    for (int i; (i = next++) < kDocuments;) {
      std::string doc = tmpl;
      replaceOnce(doc, "42", "42 #" + std::to_string(i));
      testsupport::ProcessOptions options;
      // Standard input is the base64 PIN on one line, followed by the document.
      options.input = base64encode(GostStore::kPin, false) + "\n" + doc;
      options.env = {"HOME=" + store.home()};
      options.inheritEnv = false;
      options.beforeExec = ca.trustOnlyThisCa();
      const auto s = testsupport::runProcess(
          {ZANDRIX_BIN_DIR "/zandrix-crypt", "-cert", store.thumbprint(), "-provider", "cryptopro",
           "-cpagent=" + url, "-sigpath=//ds:Signature", "-xmlns=" + enginetest::kDsigNs, "sign"},
          options);
      EXPECT_EQ(s.exitCode(), 0) << "document " << i << ": " << s.err;
      if (s.exitCode() == 0) {
        ++signedOk;
        EXPECT_NE(s.out.find("#" + std::to_string(i) + "<"), std::string::npos);
        const std::string path = store.file("signed-" + std::to_string(i) + ".xml");
        writeFile(path, s.out);
        // The xmlsec1 tool checks each signed document against the store's certificate in PEM.
        std::vector<std::string> args = {"--verify", "--pubkey-cert-pem", store.certPem()};
        args.insert(args.end(), enginetest::kToolIds.begin(), enginetest::kToolIds.end());
        args.push_back(path);
        const auto tool = store.xmlsec(args);
        EXPECT_EQ(tool.exitCode(), 0) << "document " << i << ": " << tool.err;
        if (tool.exitCode() == 0) ++verified;
      }
      ++finished;
    }
  };
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) callers.emplace_back(caller);
  auto waitFor = [&](int count) {
    while (finished < count) std::this_thread::sleep_for(20ms);
  };
  // Stopped with requests in flight, then back for the last third.
  waitFor(60);
  // After 60 of the 200 documents are done, agent 1's count is recorded and the agent is stopped.
  // At 120 its count is read again, and only then is it restarted.
  const std::size_t servedBeforeStop = served(logs[0]);
  agents[0].reset();  // SIGTERM
  waitFor(120);
  const std::size_t servedAfterRestart = served(logs[0]);
  agents[0] = startAgent(0);
  for (auto& t : callers) t.join();

  // All 200 documents must be signed and verified even though one agent was down in the middle.
  EXPECT_EQ(signedOk, kDocuments);
  EXPECT_EQ(verified, kDocuments);
  // Both agents took requests, and the restarted one was taken back.
  EXPECT_GT(servedBeforeStop, 0u);
  EXPECT_GT(served(logs[1]), 0u);
  // A higher count than at the restart shows the proxy sent requests to agent 1 again.
  EXPECT_GT(served(logs[0]), servedAfterRestart);
  // The counts are printed for reading in the test log; they are not asserted.
  std::cout << "agent1 served " << served(logs[0]) << " (" << servedBeforeStop
            << " before its stop, " << servedAfterRestart << " when restarted), agent2 "
            << served(logs[1]) << "\n";
}

}  // namespace
