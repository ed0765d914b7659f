#pragma once
// A running zandrix-agentd for a test: started on a free loopback port with
// the given environment, stopped with SIGTERM when the test is done.
#include <signal.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"

namespace testsupport {

class AgentdProcess {
 public:
  // With `errorLog`, the daemon's standard error (its access log) goes to
  // that file.
  AgentdProcess(std::vector<std::string> args, std::vector<std::string> env,
                const std::string& errorLog = "")
      : process_(withProgram(std::move(args)), env, errorLog) {
    // The first line names the bound port; the daemon writes nothing else
    // to standard output.
    const std::string line = process_.readLine();
    const std::string prefix = "listening on ";
    if (line.rfind(prefix, 0) != 0) {
      stop();
      throw std::runtime_error("agentd did not start: " + line);
    }
    hostPort_ = line.substr(prefix.size());
    port_ = std::stoi(hostPort_.substr(hostPort_.rfind(':') + 1));
    url_ = "http://" + hostPort_ + "/";
  }

  AgentdProcess(const AgentdProcess&) = delete;
  AgentdProcess& operator=(const AgentdProcess&) = delete;
  ~AgentdProcess() { stop(); }

  // http://HOST:PORT/ as the daemon reported it.
  const std::string& url() const { return url_; }
  const std::string& hostPort() const { return hostPort_; }
  int port() const { return port_; }
  pid_t pid() const { return process_.pid(); }

  // SIGTERM, then the wait status.
  int stop() { return process_.stop(SIGTERM); }

 private:
  // A free loopback port unless the test names its own address: the
  // daemon takes each option once.
  static std::vector<std::string> withProgram(std::vector<std::string> args) {
    const bool ownAddress = std::any_of(args.begin(), args.end(), [](const std::string& a) {
      return a == "--listen" || a.rfind("--listen=", 0) == 0;
    });
    if (!ownAddress) args.insert(args.begin(), {"--listen", "127.0.0.1:0"});
    args.insert(args.begin(), ZANDRIX_BIN_DIR "/zandrix-agentd");
    return args;
  }

  StartedProcess process_;
  std::string url_, hostPort_;
  int port_ = 0;
};

}  // namespace testsupport
