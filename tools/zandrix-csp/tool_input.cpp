/*
 * Reads the PIN as one line of standard input and whole files, turning read failures into runtime
 * errors that name the path; secrets are overwritten with OPENSSL_cleanse before being cleared.
 */
#include "tool_input.h"

#include <openssl/crypto.h>

#include <iostream>
#include <stdexcept>
#include <system_error>

#include "core/store_files.h"

namespace zxtool {

std::string readPin() {
  std::string pin;
  std::getline(std::cin, pin);
  // A CRLF line ending leaves "1234\r", which becomes "1234".
  if (!pin.empty() && pin.back() == '\r') pin.pop_back();
  if (pin.find('\0') != std::string::npos) {
    // The rejected PIN is overwritten before the throw, so it does not stay in memory.
    wipe(pin);
    throw std::runtime_error("the PIN must not contain a NUL byte");
  }
  return pin;
}

std::string readWholeFile(const std::string& path) {
  try {
    // An empty result means the file does not exist; a system_error is rethrown with the path and
    // its message.
    if (auto contents = zxcsp::readFile(path)) return *contents;
    throw std::runtime_error("cannot read \"" + path + "\": no such file");
  } catch (const std::system_error& e) {
    throw std::runtime_error("cannot read \"" + path + "\": " + e.code().message());
  }
}

void wipe(std::string& secret) {
  OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace zxtool
