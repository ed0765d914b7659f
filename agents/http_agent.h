#pragma once
// The HTTP agent's request handling: form POSTs to one path, answered by the
// in-process back end.
#include <httplib.h>

#include <cstddef>
#include <string>

namespace agent {

struct HttpAgentSettings {
  std::string path = "/";
  std::size_t maxBody = 16u << 20;
};

// Installs the routes, the error bodies and an access log on `server`. The
// log names method, path and status only: never a PIN or data.
void serveAgent(httplib::Server& server, const HttpAgentSettings& settings);

}  // namespace agent
