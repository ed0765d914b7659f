#pragma once
// The agent's HTTP(S) server on GNU libmicrohttpd. Connections are served
// from an event loop, so a client that sends slowly or not at all holds a
// connection slot, never a worker; a connection that has not delivered a
// whole request within the deadline is closed.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "agents/http_agent.h"

namespace agent {

class Users;

struct ServerSettings {
  HttpAgentSettings http;
  unsigned threads = 4;
  // Open connections served; those over it are answered 503 and closed.
  unsigned maxConnections = 128;
  // Time a connection gets for each complete request head and body, and
  // for the next request on a kept-alive connection.
  std::chrono::milliseconds requestTimeout{5000};
  unsigned keepAliveRequests = 100;
  std::string tlsCert, tlsKey;  // PEM text; both empty for plain HTTP
  Users* users = nullptr;       // when set, every request needs Basic credentials
};

class HttpServer {
 public:
  // Serves on the listening descriptor `listenFd`, which it takes over.
  // Returns nothing and sets `error` when the server cannot start.
  static std::unique_ptr<HttpServer> start(const ServerSettings& settings, int listenFd,
                                           std::string& error);
  ~HttpServer();

  // Stops accepting, lets the requests in progress finish (up to `grace`),
  // then closes every connection.
  void stop(std::chrono::milliseconds grace);

  struct State;

 private:
  explicit HttpServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace agent
