#pragma once
// The agent's listening socket: bound to one address only, never shared.
#include <string>

namespace agent {

struct ListenAddress {
  std::string host;  // without the brackets of an IPv6 literal
  int port = 0;
  // "HOST:PORT", with an IPv6 host in brackets.
  std::string text() const;
  std::string textWithPort(int actualPort) const;
};

// Reads "HOST:PORT" or "[IPv6]:PORT"; false for anything else.
bool parseListenAddress(const std::string& text, ListenAddress& out);

class ListenSocket {
 public:
  ListenSocket() = default;
  ListenSocket(ListenSocket&& other) noexcept : fd_(other.fd_), port_(other.port_) {
    other.fd_ = -1;
  }
  ListenSocket& operator=(ListenSocket&&) = delete;
  ListenSocket(const ListenSocket&) = delete;
  ~ListenSocket();

  // Binds and listens with SO_REUSEADDR only: without SO_REUSEPORT a second
  // process cannot take a share of the connections. On failure returns an
  // invalid socket and `error` holds the system's text.
  static ListenSocket open(const ListenAddress& address, std::string& error);

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int port() const { return port_; }  // the bound port, also for port 0
  // Hands the descriptor to its new owner.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace agent
