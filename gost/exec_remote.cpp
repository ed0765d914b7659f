// Remote agent transport: one form POST per call with libcurl's easy
// interface.
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <string>

#include "gost/transport.h"

namespace cpgostext {
namespace {

template <auto Fn>
struct Free {
  void operator()(auto* p) const noexcept { Fn(p); }
};
using Curl = std::unique_ptr<CURL, Free<curl_easy_cleanup>>;
using HeaderList = std::unique_ptr<curl_slist, Free<curl_slist_free_all>>;

constexpr long kTimeoutSeconds = 15;

}  // namespace

std::size_t write_cb(char* data, std::size_t size, std::size_t count, void* target) {
  if (target == nullptr) return 0;
  auto* output = static_cast<std::string*>(target);
  if (size * count > kMaxAnswerBytes - std::min(output->size(), kMaxAnswerBytes)) return 0;
  output->append(data, size * count);
  return count;
}

int execRemote(const std::string& url, const std::string& body, std::string& output) {
  // The body copy and the header list outlive the handle that points to them.
  const std::string bodyCopy = body;
  HeaderList headers(curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
  Curl curl(curl_easy_init());
  if (!curl) {
    // What curl_easy_perform reports when it is given no handle.
    output = curl_easy_strerror(CURLE_BAD_FUNCTION_ARGUMENT);
    return -1;
  }
  if (!headers) {
    output = curl_easy_strerror(CURLE_OUT_OF_MEMORY);
    return -1;
  }

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Only an HTTP exchange has a status to judge; another scheme curl knows
  // (file:, ftp:, ...) would "answer" with code 0, which would pass for
  // success.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A declared length over the limit is refused before the body comes.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_cb);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &output);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(bodyCopy.size()));
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, bodyCopy.data());

  if (CURLcode rc = curl_easy_perform(h); rc != CURLE_OK) {
    // write_cb refuses only what would pass the limit.
    const bool tooLong = rc == CURLE_WRITE_ERROR || rc == CURLE_FILESIZE_EXCEEDED;
    output = tooLong ? kAnswerTooLong : curl_easy_strerror(rc);
    return -1;
  }
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  return code == 200 ? 0 : static_cast<int>(code);
}

}  // namespace cpgostext
