#pragma once
// zandrix-agentd's command line, in the shared option table.
#include <string>

#include "agents/http_server.h"
#include "agents/listen_socket.h"

namespace agent {

struct AgentdOptions {
  ListenAddress listen{"127.0.0.1", 8701};
  ServerSettings server;
  std::string authFile, tlsCertFile, tlsKeyFile;
  bool hashPassword = false;
  bool help = false, version = false;  // --help, --version: nothing else is checked
};

// Throws cmdline::UsageError for an unknown option, a missing or malformed
// value, or only one of the two TLS files.
void parseAgentdOptions(int argc, char** argv, AgentdOptions& options);

// The synopsis and every option, one per line.
std::string agentdUsage();

}  // namespace agent
