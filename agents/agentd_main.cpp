// zandrix-agentd: the HTTP GOST agent.
//
// Serves form POSTs on 127.0.0.1:8701 unless told otherwise; port 0 takes a
// free port. Prints "listening on HOST:PORT" once it accepts connections
// (and tells systemd through sd_notify when run as a Type=notify service). On
// SIGTERM or SIGINT it stops accepting, finishes the requests in progress
// and exits with status 0. `--hash-password` reads a password from standard
// input and prints the hash to put after "NAME:" in an --auth-file.
#include <signal.h>
#include <systemd/sd-daemon.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "agents/agentd_options.h"
#include "agents/http_server.h"
#include "agents/listen_socket.h"
#include "agents/password_hash.h"
#include "agents/user_file.h"
#include "base/io.h"
#include "cmdline/option_table.h"

namespace {

// The longest a stop waits for requests in progress.
constexpr std::chrono::seconds kStopGrace{30};

int fail(const std::string& message) {
  std::fprintf(stderr, "zandrix-agentd: %s\n", message.c_str());
  return 1;
}

bool readFile(const std::string& path, std::string& out) {
  auto data = zx::readFile(path);
  if (!data) return false;
  out = std::move(*data);
  return true;
}

int hashPasswordCommand() {
  std::string password;
  std::getline(std::cin, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) return fail("the password on standard input is empty");
  const std::string hash = agent::hashPassword(password);
  if (hash.empty()) return fail("the password could not be hashed");
  std::printf("%s\n", hash.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  agent::AgentdOptions options;
  try {
    agent::parseAgentdOptions(argc, argv, options);
  } catch (const cmdline::UsageError& e) {
    std::fprintf(stderr, "zandrix-agentd: %s\n%s", e.what(), agent::agentdUsage().c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(agent::agentdUsage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::fputs(cmdline::versionLine("zandrix-agentd").c_str(), stdout);
    return 0;
  }
  if (options.hashPassword) return hashPasswordCommand();

  std::unique_ptr<agent::Users> users;
  if (!options.authFile.empty()) {
    std::string error;
    users = agent::Users::load(options.authFile, error);
    if (!users) return fail(error);
    options.server.users = users.get();
  }
  if (!options.tlsCertFile.empty()) {
    if (!readFile(options.tlsCertFile, options.server.tlsCert))
      return fail("cannot read " + options.tlsCertFile);
    if (!readFile(options.tlsKeyFile, options.server.tlsKey))
      return fail("cannot read " + options.tlsKeyFile);
  }

  std::string error;
  agent::ListenSocket socket = agent::ListenSocket::open(options.listen, error);
  if (!socket.valid()) return fail("cannot listen on " + options.listen.text() + ": " + error);
  const int port = socket.port();

  // SIGTERM and SIGINT stay blocked in every thread; this one takes them
  // with sigwait, outside any signal handler.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto server = agent::HttpServer::start(options.server, socket.release(), error);
  if (!server) return fail(error);
  std::printf("listening on %s\n", options.listen.textWithPort(port).c_str());
  std::fflush(stdout);
  // The socket already listens: tell systemd (Type=notify) we are ready.
  // Without NOTIFY_SOCKET this does nothing.
  sd_notify(0, "READY=1");

  int sig = 0;
  sigwait(&stopSignals, &sig);
  sd_notify(0, "STOPPING=1");
  server->stop(kStopGrace);
  return 0;
}
