// The HTTP agent transport against real servers on 127.0.0.1.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "gost/transport.h"
#include "tests/support/loopback_server.h"

namespace {

using testsupport::LoopbackServer;

// The server thread fills these fields and the test thread reads them, so each access holds
// `lock`.
struct Seen {
  std::mutex lock;
  std::string method, path, contentType, body;
};

// Registers a POST handler that answers with `status`. An empty `body` sets no content, which is
// how the 204 case gets a body-less reply.
void answer(httplib::Server& s, const char* path, int status, const std::string& body) {
  s.Post(path, [status, body](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    if (!body.empty()) res.set_content(body, "text/plain");
  });
}

TEST(ExecRemote, PostsTheExactBodyAsAForm) {
  Seen seen;
  LoopbackServer server([&](httplib::Server& s) {
    s.Post("/agent", [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> hold(seen.lock);
      seen.method = req.method;
      seen.path = req.path;
      seen.contentType = req.get_header_value("Content-Type");
      seen.body = req.body;
      res.set_content("AB01", "text/plain");
    });
  });
  // The explicit length 15 keeps the embedded NUL byte. Built from the literal alone, the string
  // would stop after "a", so the equality on seen.body also proves that no byte after a NUL is
  // lost.
  const std::string body("cmd=hash&in=a\0b", 15);
  std::string output;
  EXPECT_EQ(cpgostext::execRemote(server.url("/agent"), body, output), 0);
  EXPECT_EQ(output, "AB01");
  std::lock_guard<std::mutex> hold(seen.lock);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/agent");
  EXPECT_EQ(seen.contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(seen.body, body);
}

TEST(ExecRemote, StatusOtherThan200IsReturnedWithTheBody) {
  std::atomic<int> redirectFollowed{0};
  LoopbackServer server([&](httplib::Server& s) {
    answer(s, "/ok", 200, "0AFF\n");
    answer(s, "/empty", 204, "");
    answer(s, "/boom", 500, "x");
    s.Post("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/target", 302);
      res.set_content("moved", "text/plain");
    });
    s.Post("/target", [&](const httplib::Request&, httplib::Response& res) {
      ++redirectFollowed;
      res.set_content("followed", "text/plain");
    });
    s.Get("/target", [&](const httplib::Request&, httplib::Response& res) {
      ++redirectFollowed;
      res.set_content("followed", "text/plain");
    });
  });
  // Only a 200 becomes 0. Any other status comes back as is, with whatever body the server sent in
  // `output`.
  struct Case {
    const char* path;
    int status;
    const char* output;
  } cases[] = {
      {"/ok", 0, "0AFF\n"},
      {"/empty", 204, ""},
      {"/boom", 500, "x"},
      {"/moved", 302, "moved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string output;
    EXPECT_EQ(cpgostext::execRemote(server.url(c.path), "cmd=hash&in=", output), c.status);
    EXPECT_EQ(output, c.output);
  }
  // /moved returns its own 302 and body "moved", and no handler on /target ran by either POST or
  // GET. So the transport never follows Location.
  EXPECT_EQ(redirectFollowed, 0);
}

TEST(ExecRemote, NothingListening) {
  testsupport::dropProxyEnvironment();
  // A bound socket that never listens: the port stays ours and refuses.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 lets the kernel pick a free port, and getsockname reads it back. sin_port is
  // in network order, hence ntohs when building the URL.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";

  std::string output = "stale";
  EXPECT_EQ(cpgostext::execRemote(url, "cmd=hash&in=", output), -1);
  // `output` held "stale" before the call, so the transport replaces it with libcurl's text for
  // CURLE_COULDNT_CONNECT rather than appending to it.
  EXPECT_EQ(output, curl_easy_strerror(CURLE_COULDNT_CONNECT));
  close(fd);
}

TEST(ExecRemote, OnlyHttpUrlsAreFetched) {
  // A file whose text looks like an agent's answer must not become one.
  char path[] = "/tmp/zx-answer-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "AB01", 4), 4);
  close(fd);
  for (const std::string& url : {std::string("file://") + path, std::string(path)}) {
    std::string output;
    EXPECT_EQ(cpgostext::execRemote(url, "cmd=hash&in=", output), -1) << url;
    EXPECT_NE(output, "AB01") << url;
  }
  unlink(path);
}

TEST(ExecRemote, AnswerIsCappedAtOneMebibyte) {
  const std::string chunk(64 * 1024, 'A');
  LoopbackServer server([&](httplib::Server& s) {
    s.Post("/limit", [](const httplib::Request&, httplib::Response& res) {
      // An answer of exactly kMaxAnswerBytes is accepted whole, so the limit is inclusive.
      res.set_content(std::string(cpgostext::kMaxAnswerBytes, 'A'), "text/plain");
    });
    // Streams without end and without a length, until the client goes away.
    s.Post("/endless", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [&](std::size_t, httplib::DataSink& sink) {
        return sink.write(chunk.data(), chunk.size());
      });
    });
    // Declares a length over the limit.
    s.Post("/declared", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(2 * cpgostext::kMaxAnswerBytes, "text/plain",
                               [&](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 return sink.write(chunk.data(), chunk.size());
                               });
    });
  });
  std::string output;
  EXPECT_EQ(cpgostext::execRemote(server.url("/limit"), "cmd=hash&in=", output), 0);
  EXPECT_EQ(output.size(), cpgostext::kMaxAnswerBytes);
  // An endless chunked stream and a declared length of 2 × kMaxAnswerBytes both end with -1 and
  // the kAnswerTooLong text, never a partial body.
  for (const char* path : {"/endless", "/declared"}) {
    output.clear();
    EXPECT_EQ(cpgostext::execRemote(server.url(path), "cmd=hash&in=", output), -1) << path;
    EXPECT_EQ(output, cpgostext::kAnswerTooLong) << path;
  }
}

TEST(ExecRemote, WriteCallback) {
  std::string target = "a";
  char data[] = "bc";
  // write_cb takes all size × nmemb bytes (here 1 × 2) by appending them to the std::string given
  // as userdata, and returns that count as libcurl's write callback contract expects.
  EXPECT_EQ(cpgostext::write_cb(data, 1, 2, &target), 2u);
  EXPECT_EQ(target, "abc");
  EXPECT_EQ(cpgostext::write_cb(data, 1, 2, nullptr), 0u) << "no target ends the transfer";

  // With kMaxAnswerBytes - 1 bytes already held, two more would pass the limit, so write_cb
  // returns 0 and appends nothing. A single byte reaches the limit exactly and is taken.
  std::string full(cpgostext::kMaxAnswerBytes - 1, 'x');
  EXPECT_EQ(cpgostext::write_cb(data, 1, 2, &full), 0u) << "past the limit ends the transfer";
  EXPECT_EQ(full.size(), cpgostext::kMaxAnswerBytes - 1) << "and takes nothing";
  EXPECT_EQ(cpgostext::write_cb(data, 1, 1, &full), 1u) << "up to the limit is taken";
}

}  // namespace
