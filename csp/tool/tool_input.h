#pragma once
// What zandrix-csp reads besides its command line.
#include <string>

namespace zxtool {

// The PIN: the first line of standard input without its line end, empty
// when the input is empty. From a terminal it is read without echo. Throws std::runtime_error for a
// PIN holding a NUL byte, which the provider could never be given.
std::string readPin();
// The whole file; throws std::runtime_error naming the file and the reason.
std::string readWholeFile(const std::string& path);
// Overwrites a secret before its memory is released.
void wipe(std::string& secret);

}  // namespace zxtool
