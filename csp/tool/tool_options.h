#pragma once
// The command line of zandrix-csp.
#include <optional>
#include <string>

namespace zxtool {

struct Options {
  std::string command;  // import, list, export, remove, genkey
  std::string store = "My";
  std::optional<std::string> cert, key, thumbprint, subject, alg;
  bool help = false, version = false;  // --help, --version: nothing else is checked
};

// The synopsis and the option table, as --help and a bad command line show
// them.
std::string usage();

// Throws cmdline::UsageError with the reason for a bad command line.
Options parseOptions(int argc, char** argv);

}  // namespace zxtool
