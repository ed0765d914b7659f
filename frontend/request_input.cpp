#include "frontend/request_input.h"

#include "base/io.h"
#include "codec/base64.h"

RequestInput readRequestInput(int fd, bool withPassword) {
  RequestInput input;
  // A read error ends the input like end of file.
  std::string data;
  zx::readAll(fd, data);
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
