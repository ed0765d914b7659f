#pragma once
// A running zandrix-agentd for a test: started on a free loopback port with
// the given environment, stopped with SIGTERM when the test is done.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class AgentdProcess {
 public:
  // With `errorLog`, the daemon's standard error (its access log) goes to
  // that file.
  AgentdProcess(std::vector<std::string> args, std::vector<std::string> env,
                const std::string& errorLog = "") {
    args.insert(args.begin(), {ZANDRIX_BIN_DIR "/zandrix-agentd", "--listen", "127.0.0.1:0"});
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      if (!errorLog.empty()) {
        const int log = open(errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (log < 0 || dup2(log, STDERR_FILENO) < 0) _exit(127);
      }
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(out[1]);
    // The first line names the bound port; the daemon writes nothing else
    // to standard output.
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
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
  pid_t pid() const { return pid_; }

  // SIGTERM, then the wait status.
  int stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string url_, hostPort_;
  int port_ = 0;
};

}  // namespace testsupport
