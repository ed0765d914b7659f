/*
 * Turns "HOST:PORT" text into a ListenAddress and opens one listening TCP socket for it.
 * parseListenAddress checks the text, and ListenSocket::open resolves it with getaddrinfo. open
 * tries each result in turn, keeps the first one that binds and listens, and records the port the
 * kernel bound through boundPort. The socket owns its descriptor until release() hands it on;
 * otherwise the destructor closes it.
 */
#include "agents/listen_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

namespace agent {
namespace {

// Lets unique_ptr free the getaddrinfo list on every return path of open.
struct FreeAddrinfo {
  void operator()(addrinfo* p) const noexcept { freeaddrinfo(p); }
};

// Reads back the port the kernel bound, which differs from the requested one when that was 0, or
// returns -1 if getsockname fails. The family field picks which address struct to read the port
// from.
int boundPort(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

}  // namespace

std::string ListenAddress::textWithPort(int actualPort) const {
  // Any colon marks an IPv6 literal, which needs brackets before the port: host "::1" with port
  // 8080 gives "[::1]:8080".
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(actualPort);
}

std::string ListenAddress::text() const { return textWithPort(port); }

bool parseListenAddress(const std::string& text, ListenAddress& out) {
  // The last colon splits host from port, so colons inside a bracketed IPv6 literal stay in the
  // host: "[::1]:443" gives host "::1" and port 443.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  else if (host.find(':') != std::string::npos)
    return false;  // an IPv6 literal needs its brackets
  if (host.empty()) return false;
  const std::string port = text.substr(colon + 1);
  int value = -1;
  // from_chars must consume the whole port text, so "80x" and an empty port fail. "-1" parses but
  // is then rejected for being below 0.
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc() || end != port.data() + port.size() || value < 0 || value > 65535)
    return false;
  // out is written only on success.
  out.host = host;
  out.port = value;
  return true;
}

ListenSocket::~ListenSocket() {
  if (fd_ >= 0) ::close(fd_);
}

ListenSocket ListenSocket::open(const ListenAddress& address, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICSERV holds because the service is always the decimal port from to_string, and
  // AI_PASSIVE asks for addresses to bind.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  if (const int rc = getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    error = gai_strerror(rc);
    return {};
  }
  std::unique_ptr<addrinfo, FreeAddrinfo> list(found);
  // This text is kept when the list yields nothing; otherwise each failure below overwrites it, so
  // the caller sees the last attempt's reason.
  error = "no address";
  for (addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    // A socket that fails a later step is closed by the destructor of s when continue ends the
    // iteration.
    ListenSocket s;
    s.fd_ = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (s.fd_ < 0) {
      error = std::strerror(errno);
      continue;
    }
    const int yes = 1;
    // IPV6_V6ONLY keeps an IPv6 socket from also taking IPv4 connections, so the socket serves
    // only the resolved address.
    if (setsockopt(s.fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        (ai->ai_family == AF_INET6 &&
         setsockopt(s.fd_, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes) != 0) ||
        ::bind(s.fd_, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(s.fd_, SOMAXCONN) != 0) {
      error = std::strerror(errno);
      continue;
    }
    s.port_ = boundPort(s.fd_);
    // The caller receives the descriptor through the move constructor, which leaves s at -1 so its
    // destructor closes nothing.
    return s;
  }
  return {};
}

}  // namespace agent
