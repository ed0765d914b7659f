// A stand-in local agent for the protocol tests. When its data (the last
// line of its input, Base64) reads "reply CODE TEXT" it writes TEXT and exits
// with CODE. Otherwise it writes back what it received, its arguments and its
// input, and exits with 1, so that the caller reports it as the error text.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/io.h"
#include "codec/base64.h"

int main(int argc, char** argv) {
  std::string input;
  zx::readAll(STDIN_FILENO, input);
  const std::string data = base64decode(input.substr(input.rfind('\n') + 1));
  if (data.rfind("reply ", 0) == 0) {
    size_t blank = data.find(' ', 6);
    int code = std::atoi(data.substr(6, blank - 6).c_str());
    zx::writeAll(STDOUT_FILENO, blank == std::string::npos ? "" : data.substr(blank + 1));
    return code;
  }
  std::string record;
  for (int i = 0; i < argc; ++i) record += "argv[" + std::to_string(i) + "]=" + argv[i] + "\n";
  zx::writeAll(STDOUT_FILENO, record + "stdin=" + input);
  return 1;
}
