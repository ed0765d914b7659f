#include "frontend/request_input.h"

#include <unistd.h>

#include <cerrno>

#include "codec/base64.h"

namespace {

// Everything up to end of input; a read error ends the input like EOF.
std::string readAll(int fd) {
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      data.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return data;
    }
  }
}

}  // namespace

RequestInput readRequestInput(int fd, bool withPassword) {
  RequestInput input;
  std::string data = readAll(fd);
  std::size_t start = 0;
  if (withPassword) {
    const std::size_t newline = data.find('\n');
    const std::size_t end = newline == std::string::npos ? data.size() : newline;
    input.password = base64decode(data.substr(0, end));
    start = newline == std::string::npos ? data.size() : newline + 1;
  }
  // Every line of the document ends with a newline, the last one included.
  data.erase(0, start);
  input.document = std::move(data);
  if (!input.document.empty() && input.document.back() != '\n') input.document.push_back('\n');
  return input;
}
