#pragma once
// The standard-input protocol of a request.
#include <string>

struct RequestInput {
  std::string password;  // decoded from the first line (sign only)
  std::string document;  // every further line, each ended by a newline
};

// Reads `fd` to its end. With `withPassword` the first line is the key
// password in Base64 (an invalid line gives an empty password).
RequestInput readRequestInput(int fd, bool withPassword);
