// The 15-second limit of the HTTP agent transport. Takes that long by nature.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "gost/transport.h"
#include "tests/support/loopback_server.h"

namespace {

TEST(ExecRemoteSlow, AnswerLaterThan15SecondsIsATransportFailure) {
  std::mutex lock;
  std::condition_variable released;
  bool done = false;
  testsupport::LoopbackServer server([&](httplib::Server& s) {
    s.Post("/", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
        sink.write("AB", 2);  // part of a body, then silence
        std::unique_lock<std::mutex> hold(lock);
        // The handler sends two body bytes and then holds the connection open for up to 60
        // seconds. That is well past the transport's 15-second limit, so execRemote must give up
        // before `done` is ever set.
        released.wait_for(hold, std::chrono::seconds(60), [&] { return done; });
        sink.done();
        return true;
      });
    });
  });
  std::string output;
  int status = cpgostext::execRemote(server.url(), "cmd=hash&in=", output);
  {
    std::lock_guard<std::mutex> hold(lock);
    // `done` is set under the lock before notify_all, so the wait predicate cannot miss the
    // release. The handler then returns right away instead of sleeping out the rest of its 60
    // seconds.
    done = true;
  }
  released.notify_all();
  EXPECT_EQ(status, -1);
  EXPECT_EQ(output, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) << "the partial body is dropped";
}

}  // namespace
