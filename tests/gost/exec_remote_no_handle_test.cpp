// The HTTP agent transport when libcurl gives no easy handle. This program
// carries its own curl_easy_init, which the transport finds before
// libcurl's, and every call of it fails.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "gost/transport.h"

extern "C" CURL* curl_easy_init() { return nullptr; }

namespace {

TEST(ExecRemoteNoHandle, ReportsWhatPerformSaysOfAMissingHandle) {
  std::string output = "stale";
  EXPECT_EQ(cpgostext::execRemote("http://127.0.0.1:9/", "cmd=hash&in=", output), -1);
  EXPECT_EQ(output, curl_easy_strerror(curl_easy_perform(nullptr)));
}

}  // namespace
