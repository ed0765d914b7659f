#pragma once
// The zandrix-csp commands. Each writes its result to standard output and
// throws std::runtime_error (zxcsp::admin::AdminError among them) with a
// message for the user on failure.
#include "tool_options.h"

namespace zxtool {

void runCommand(const Options& options);

}  // namespace zxtool
