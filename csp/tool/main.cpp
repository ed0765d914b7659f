// zandrix-csp: certificate stores and key containers of the bundled GOST
// crypto provider. Exit status 0 on success, 1 with a message on standard
// error otherwise.
#include <iostream>
#include <stdexcept>

#include "cmdline/option_table.h"
#include "tool_commands.h"
#include "tool_options.h"

int main(int argc, char** argv) {
  zxtool::Options options;
  try {
    options = zxtool::parseOptions(argc, argv);
  } catch (const cmdline::UsageError& e) {
    std::cerr << "zandrix-csp: " << e.what() << "\n" << zxtool::usage();
    return 1;
  }
  try {
    if (options.help) {
      std::cout << zxtool::usage();
    } else if (options.version) {
      std::cout << cmdline::versionLine("zandrix-csp");
    } else {
      zxtool::runCommand(options);
    }
    std::cout.flush();
    if (!std::cout) throw std::runtime_error("cannot write the output");
  } catch (const std::exception& e) {
    std::cerr << "zandrix-csp: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
