#pragma once
// The command line of zandrix-csp.
#include <optional>
#include <string>

namespace zxtool {

struct Options {
  std::string command;  // import, list, export, remove, genkey
  std::string store = "My";
  std::optional<std::string> cert, key, thumbprint, subject, alg;
};

extern const char* const kUsage;

// Throws std::invalid_argument with the reason for a bad command line.
Options parseOptions(int argc, char** argv);

}  // namespace zxtool
