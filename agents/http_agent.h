#pragma once
// What the HTTP agent answers, apart from how the bytes travel: form POSTs to
// one path, answered by the in-process back end.
#include <cstddef>
#include <string>
#include <utility>

namespace agent {

struct HttpAgentSettings {
  std::string path = "/";
  std::size_t maxBody = 16u << 20;
};

struct Reply {
  Reply(int status, std::string body, std::string allow = {})
      : status(status), body(std::move(body)), allow(std::move(allow)) {}
  int status;
  std::string body;
  std::string allow;  // for 405: the value of the Allow header
};

// Refusals that need nothing but the request head. `contentLength` is -1
// when the head gives none. A status of 0 means: read the body.
Reply checkHead(const HttpAgentSettings& settings, const std::string& method,
                const std::string& path, const std::string& contentType, long long contentLength);

// The answer to a whole request whose head passed checkHead.
Reply answer(const HttpAgentSettings& settings, const std::string& path,
             const std::string& contentType, const std::string& body);

Reply bodyTooLarge(const HttpAgentSettings& settings);

}  // namespace agent
