#pragma once
// zandrix-agentd's command line, in one table.
#include <string>

#include "agents/http_server.h"
#include "agents/listen_socket.h"

namespace agent {

struct AgentdOptions {
  ListenAddress listen{"127.0.0.1", 8701};
  ServerSettings server;
  std::string authFile, tlsCertFile, tlsKeyFile;
  bool hashPassword = false;
};

// False for an unknown option, a missing or malformed value, or only one of
// the two TLS files.
bool parseAgentdOptions(int argc, char** argv, AgentdOptions& options);

extern const char* const kAgentdUsage;

}  // namespace agent
