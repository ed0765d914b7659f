#pragma once
// Runs the real zandrix-crypt program the way a calling service does: the
// command line, the password line and the document on standard input.
#include <string>
#include <vector>

#include "codec/base64.h"
#include "tests/support/child_process.h"

namespace e2e {

inline const std::string kCrypt = std::string(ZANDRIX_BIN_DIR) + "/zandrix-crypt";

// Runs `program` (zandrix-crypt unless given) with `args`; the environment
// holds only HOME (the GOST stores) when `home` is given, else nothing.
inline testsupport::ProcessResult run(const std::vector<std::string>& args,
                                      const std::string& input, const std::string& home = "",
                                      const std::string& program = kCrypt) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::ProcessOptions options;
  options.input = input;
  if (!home.empty()) options.env = {"HOME=" + home};
  options.inheritEnv = false;
  return testsupport::runProcess(argv, options);
}

inline std::string signInput(const std::string& pwd, const std::string& doc) {
  return base64encode(pwd, false) + "\n" + doc;
}

}  // namespace e2e
