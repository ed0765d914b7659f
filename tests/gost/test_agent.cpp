// A stand-in local agent for the protocol tests. When its data (the last
// line of its input, Base64) reads "reply CODE TEXT" it writes TEXT and exits
// with CODE. Otherwise it writes back what it received, its arguments and its
// input, and exits with 1, so that the caller reports it as the error text.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "codec/base64.h"

namespace {

std::string readAll(int fd) {
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
  return all;
}

void writeAll(const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string input = readAll(STDIN_FILENO);
  const std::string data = base64decode(input.substr(input.rfind('\n') + 1));
  if (data.rfind("reply ", 0) == 0) {
    size_t blank = data.find(' ', 6);
    int code = std::atoi(data.substr(6, blank - 6).c_str());
    writeAll(blank == std::string::npos ? "" : data.substr(blank + 1));
    return code;
  }
  std::string record;
  for (int i = 0; i < argc; ++i) record += "argv[" + std::to_string(i) + "]=" + argv[i] + "\n";
  writeAll(record + "stdin=" + input);
  return 1;
}
