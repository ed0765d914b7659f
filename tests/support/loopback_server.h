#pragma once
// A real HTTP server on 127.0.0.1 for the duration of a test: routes are set
// up by the caller, the port is chosen by the system.
#include <httplib.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace testsupport {

// libcurl honours proxy variables; a loopback test must never go through one.
inline void dropProxyEnvironment() {
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(name);
}

class LoopbackServer {
 public:
  explicit LoopbackServer(const std::function<void(httplib::Server&)>& routes) {
    dropProxyEnvironment();
    routes(server_);
    // The socket listens once bound, so requests queue before the loop runs.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() {
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
};

}  // namespace testsupport
