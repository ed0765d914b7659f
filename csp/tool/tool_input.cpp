/*
 * Reads the PIN from standard input, hiding the echo when input is a terminal, and reads whole
 * files, turning failures into std::runtime_error messages for the user. wipe overwrites secrets
 * before clearing them.
 */
#include "tool_input.h"

#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <stdexcept>
#include <system_error>

#include "core/store_files.h"

namespace zxtool {

namespace {

// Keeps a PIN typed at a terminal off the screen while it is read.
class HiddenInput {
 public:
  // Hiding applies only when stdin is a terminal whose settings can be read. The prompt goes to
  // standard error, which keeps standard output for results.
  HiddenInput() : active_(isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0) {
    if (!active_) return;
    std::cerr << "PIN: " << std::flush;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  HiddenInput(const HiddenInput&) = delete;
  HiddenInput& operator=(const HiddenInput&) = delete;
  ~HiddenInput() {
    if (!active_) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    std::cerr << "\n";
  }

 private:
  termios saved_{};
  bool active_;
};

}  // namespace

std::string readPin() {
  std::string pin;
  {
    // The scope restores echo before the PIN is checked, so a throw below leaves the terminal as
    // it was.
    HiddenInput hidden;
    std::getline(std::cin, pin);
  }
  // A trailing carriage return from CRLF input is dropped.
  if (!pin.empty() && pin.back() == '\r') pin.pop_back();
  if (pin.find('\0') != std::string::npos) {
    wipe(pin);
    throw std::runtime_error("the PIN must not contain a NUL byte");
  }
  return pin;
}

std::string readWholeFile(const std::string& path) {
  try {
    // A missing file comes back as nullopt, while other failures arrive as std::system_error. Both
    // become a message naming the path.
    if (auto contents = zxcsp::readFile(path)) return *contents;
    throw std::runtime_error("cannot read \"" + path + "\": no such file");
  } catch (const std::system_error& e) {
    throw std::runtime_error("cannot read \"" + path + "\": " + e.code().message());
  }
}

void wipe(std::string& secret) {
  // OPENSSL_cleanse overwrites the bytes in a way the compiler does not remove.
  OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace zxtool
