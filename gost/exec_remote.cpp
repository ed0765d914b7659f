// Remote agent transport: one form POST per call with libcurl's easy
// interface, loaded on first use.
#include <algorithm>
#include <memory>
#include <string>

#include "gost/curl_library.h"
#include "gost/transport.h"

namespace cpgostext {
namespace {

// libcurl's own text for CURLE_BAD_FUNCTION_ARGUMENT, which is what
// curl_easy_perform reports when it has no handle: the same answer as when
// libcurl gives no handle, for when there is no libcurl to ask.
constexpr char kNoHandle[] = "A libcurl function was given a bad argument";

constexpr long kTimeoutSeconds = 15;

// One owner type per libcurl object; each frees through the loaded library.
struct CurlCleanup {
  const CurlLibrary* curl;
  void operator()(CURL* h) const noexcept { curl->easy_cleanup(h); }
};
struct SlistFree {
  const CurlLibrary* curl;
  void operator()(curl_slist* list) const noexcept { curl->slist_free_all(list); }
};
using Curl = std::unique_ptr<CURL, CurlCleanup>;
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

}  // namespace

std::size_t write_cb(char* data, std::size_t size, std::size_t count, void* target) {
  if (target == nullptr) return 0;
  auto* output = static_cast<std::string*>(target);
  if (size * count > kMaxAnswerBytes - std::min(output->size(), kMaxAnswerBytes)) return 0;
  output->append(data, size * count);
  return count;
}

int execRemote(const std::string& url, const std::string& body, std::string& output) {
  const CurlLibrary* curl = curlLibrary();
  if (curl == nullptr) {
    output = kNoHandle;
    return -1;
  }
  // The body copy and the header list outlive the handle that points to them.
  const std::string bodyCopy = body;
  HeaderList headers(curl->slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"),
                     {curl});
  Curl handle(curl->easy_init(), {curl});
  if (!handle) {
    // What curl_easy_perform reports when it is given no handle.
    output = curl->easy_strerror(CURLE_BAD_FUNCTION_ARGUMENT);
    return -1;
  }
  if (!headers) {
    output = curl->easy_strerror(CURLE_OUT_OF_MEMORY);
    return -1;
  }

  CURL* h = handle.get();
  curl->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl->easy_setopt(h, CURLOPT_TIMEOUT, kTimeoutSeconds);
  curl->easy_setopt(h, CURLOPT_URL, url.c_str());
  // Only an HTTP exchange has a status to judge; another scheme curl knows
  // (file:, ftp:, ...) would "answer" with code 0, which would pass for
  // success.
  curl->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A declared length over the limit is refused before the body comes.
  curl->easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
  curl->easy_setopt(h, CURLOPT_WRITEFUNCTION, write_cb);
  curl->easy_setopt(h, CURLOPT_WRITEDATA, &output);
  curl->easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl->easy_setopt(h, CURLOPT_POST, 1L);
  curl->easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(bodyCopy.size()));
  curl->easy_setopt(h, CURLOPT_POSTFIELDS, bodyCopy.data());

  if (CURLcode rc = curl->easy_perform(h); rc != CURLE_OK) {
    // write_cb refuses only what would pass the limit.
    const bool tooLong = rc == CURLE_WRITE_ERROR || rc == CURLE_FILESIZE_EXCEEDED;
    output = tooLong ? kAnswerTooLong : curl->easy_strerror(rc);
    return -1;
  }
  long code = 0;
  curl->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  return code == 200 ? 0 : static_cast<int>(code);
}

}  // namespace cpgostext
