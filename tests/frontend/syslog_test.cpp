// What the real process sends to syslog. The program runs in a private mount
// namespace in which /dev/log is a datagram socket of this test.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace fs = std::filesystem;

namespace {

const std::string kProgram = ZANDRIX_BIN_DIR "/zandrix-crypt";
const std::string kKeys = ZANDRIX_TEST_DATA "/keys";

// Each test owns a temp folder holding a datagram socket named log. The child runs in its own
// mount namespace where /dev/log is that socket, so everything it logs can be read back with
// received(). Tests are skipped where that setup fails.
class SyslogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zx-syslog-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // SOCK_CLOEXEC keeps this descriptor out of the program under test, which reaches the socket
    // only through /dev/log.
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(socket_, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = dir_ + "/log";
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The probe runs after binding because privateDevLog bind-mounts the socket file, which must
    // already exist.
    if (!namespacesWork()) GTEST_SKIP() << "private mount namespaces need root here";
  }
  void TearDown() override {
    if (socket_ >= 0) close(socket_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Binds a copy of /dev with our socket as /dev/log over /dev, for the
  // child only.
  std::function<bool()> privateDevLog() const {
    const std::string dir = dir_;
    return [dir] {
      // Unsharing and then making / recursively private keeps the binds below from propagating
      // into the test's own namespace.
      if (unshare(CLONE_NEWNS) != 0) return false;
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
      const std::string dev = dir + "/dev";
      mkdir(dev.c_str(), 0755);
      // Each node needs an empty file as its mount point before the real device can be bound over
      // it.
      for (const char* node : {"null", "zero", "urandom", "random"}) {
        const std::string target = dev + "/" + node;
        close(open(target.c_str(), O_CREAT | O_WRONLY, 0644));
        mount((std::string("/dev/") + node).c_str(), target.c_str(), nullptr, MS_BIND, nullptr);
      }
      const std::string log = dev + "/log";
      close(open(log.c_str(), O_CREAT | O_WRONLY, 0644));
      if (mount((dir + "/log").c_str(), log.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
      // The copy replaces /dev only inside the child's namespace, so the program's syslog calls
      // reach the test socket.
      return mount(dev.c_str(), "/dev", nullptr, MS_BIND | MS_REC, nullptr) == 0;
    };
  }

  testsupport::ProcessResult run(std::vector<std::string> args, std::string input,
                                 std::string program = kProgram) {
    args.insert(args.begin(), program);
    testsupport::ProcessOptions options;
    options.input = std::move(input);
    options.beforeExec = privateDevLog();
    return testsupport::runProcess(args, options);
  }

  // Drains queued datagrams without blocking, one syslog line per datagram; the loop ends when
  // recv fails, as it does on an empty queue.
  std::vector<std::string> received() {
    std::vector<std::string> lines;
    char buffer[65536];
    for (;;) {
      const ssize_t n = recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0) break;
      lines.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    return lines;
  }

  std::string dir_;
  int socket_ = -1;

 private:
  // Probes the namespace setup by running /bin/true with it; success requires exit code 0.
  bool namespacesWork() const {
    testsupport::ProcessOptions options;
    options.beforeExec = privateDevLog();
    return testsupport::runProcess({"/bin/true"}, options).exitCode() == 0;
  }
};

// "<PRI>Mmm dd hh:mm:ss ident[pid]: message"
struct Line {
  int priority;
  std::string ident;
  std::string message;
};

// Example: "<158>Jan  1 00:00:00 /bin/p[7]: out: fail" gives {158, "/bin/p", "out: fail"}. The
// ident group stops at the first '[', so the pid is left out. A line that does not match comes
// back with priority -1 and the raw text as message, so failing assertions show it.
Line parse(const std::string& raw) {
  static const std::regex form(R"(<(\d+)>\w{3} [ \d]\d \d\d:\d\d:\d\d ([^\[]+)\[\d+\]: (.*))");
  std::smatch m;
  if (!std::regex_match(raw, m, form)) return {-1, "", raw};
  return {std::stoi(m[1]), m[2], m[3]};
}

// The request is accepted and then fails, which produces exactly one request line and one fail
// line at local3 with info level. The request line lists every parameter in key order, including
// defaults and ident. The document and password appear only as lengths: 5 for "<a/>\n" and 6 for
// the password.
TEST_F(SyslogTest, FailedRequestLogsRequestAndFailLines) {
  const auto r = run({"-facility=local3", "-cert=" + kKeys + "/rsa.crt", "-key=" + kKeys + "/k",
                      "-sigpath=/x", "-provider=pem", "-timeout=9", "sign"},
                     "c2VjcmV0\n<a/>\n");
  EXPECT_EQ(r.exitCode(), 1);
  const auto lines = received();
  ASSERT_EQ(lines.size(), 2u) << r.err;
  const Line request = parse(lines[0]), fail = parse(lines[1]);
  EXPECT_EQ(request.priority, LOG_LOCAL3 | LOG_INFO);
  EXPECT_EQ(request.ident, kProgram);
  EXPECT_EQ(request.message, "in: cert=\"" + kKeys +
                                 "/rsa.crt\", cmd=\"sign\", facility=\"local3\", "
                                 "ident=\"" ZANDRIX_BIN_DIR
                                 "/zandrix-crypt\", xml length=5, key=\"" +
                                 kKeys +
                                 "/k\", provider=\"pem\", pwd length=6, sigpath=\"/x\", "
                                 "store=\"My\", timeout=\"9\", xmlns_no=\"0\", ");
  EXPECT_EQ(fail.priority, LOG_LOCAL3 | LOG_INFO);
  // The fail line carries standard error without its final newline.
  EXPECT_EQ(fail.message, "out: fail, " + r.err.substr(0, r.err.size() - 1));
}

TEST_F(SyslogTest, QuotedDocumentBytesCannotForgeOrGarbleLines) {
  // The parser's message quotes the line with the escape sequence, the
  // stray UTF-8 lead byte and the line break; the XPath carries a line break.
  const auto r =
      run({"-facility=local3", "-cert=c", "-sigpath=/x\nforged: ok", "-provider=pem", "verify"},
          "<a b=\"1\">\x1B[2J\xC3\n</a>\n");
  EXPECT_EQ(r.exitCode(), 1);
  EXPECT_NE(r.err.find("\x1B[2J\xC3\n"), std::string::npos) << "standard error stays as it was";
  const auto lines = received();
  ASSERT_EQ(lines.size(), 2u) << r.err;
  const Line request = parse(lines[0]), fail = parse(lines[1]);
  EXPECT_NE(request.message.find("sigpath=\"/x\\nforged: ok\""), std::string::npos)
      << request.message;
  EXPECT_NE(fail.message.find("<a b=\"1\">\\x1B[2J\\xC3\\n"), std::string::npos) << fail.message;
  // Standard error keeps the raw bytes, while both syslog lines escape them; every byte of every
  // datagram must be printable ASCII.
  for (const std::string& line : lines)
    for (unsigned char c : line) EXPECT_TRUE(c >= 0x20 && c != 0x7F && c < 0x80) << line;
}

// ident comes from argv[0] with the leading ./ removed, even when the program is started through a
// symlink. The daemon facility maps to LOG_USER.
TEST_F(SyslogTest, IdentityIsTheProgramNameWithoutDotSlash) {
  const fs::path link = fs::path(dir_) / "signer";
  fs::create_symlink(kProgram, link);
  testsupport::ProcessOptions options;
  options.input = "<a/>\n";
  options.beforeExec = privateDevLog();
  // Started as ./signer from the folder that holds it.
  const std::string dir = dir_;
  // chdir runs in the child after the namespace setup, so ./signer resolves inside the temp
  // folder.
  options.beforeExec = [dir, inner = privateDevLog()] {
    return inner() && chdir(dir.c_str()) == 0;
  };
  testsupport::runProcess({"./signer", "-facility=daemon", "-cert=c", "-sigpath=/x",
                           "-provider=cryptopro", "-cpagent=builtin", "verify"},
                          options);
  const auto lines = received();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(parse(lines[0]).ident, "signer");
  EXPECT_EQ(parse(lines[0]).priority, LOG_USER | LOG_INFO);
  EXPECT_EQ(parse(lines[0]).message,
            "in: cert=\"c\", cmd=\"verify\", cpagent=\"builtin\", facility=\"daemon\", "
            "ident=\"signer\", xml length=5, provider=\"cryptopro\", sigpath=\"/x\", "
            "store=\"My\", xmlns_no=\"0\", ");
}

// Covers four cases: no facility, an empty facility, the version word, and a rejected command
// line. None of them may send a datagram.
TEST_F(SyslogTest, NothingIsLoggedWithoutFacilityOrBeforeTheCommandLineIsAccepted) {
  run({"-cert=c", "-sigpath=/x", "-provider=pem", "verify"}, "<a/>\n");
  run({"-facility=", "-cert=c", "-sigpath=/x", "-provider=pem", "verify"}, "<a/>\n");
  run({"-facility=local0", "version"}, "");
  run({"-facility=local0", "-cert=c", "verify"}, "");
  EXPECT_TRUE(received().empty());
}

}  // namespace

namespace {

// Signs the example invoice, then verifies the signed output. The success line counts the answer
// without its trailing newline. Verify answers only "\n", so its length is 0.
TEST_F(SyslogTest, SuccessLinesCountTheAnswerWithoutItsNewline) {
  const std::string ex = ZANDRIX_TEST_DATA "/../../examples";
  std::ifstream file(ex + "/invoice.xml");
  const std::string document((std::istreambuf_iterator<char>(file)), {});
  const std::vector<std::string> common = {"-facility=syslog", "-sigpath=//ds:Signature",
                                           "-xmlns=ds|http://www.w3.org/2000/09/xmldsig#",
                                           "-provider=pem", "-cert=" + ex + "/example-rsa.crt"};
  auto args = common;
  args.push_back("-key=" + ex + "/example-rsa.key");
  args.push_back("sign");
  const auto signedDoc = run(args, "ZXhhbXBsZQ==\n" + document);
  ASSERT_EQ(signedDoc.exitCode(), 0) << signedDoc.err;
  auto lines = received();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(parse(lines[0]).priority, LOG_SYSLOG | LOG_INFO);
  EXPECT_EQ(parse(lines[1]).message,
            "out: success, xml length=" + std::to_string(signedDoc.out.size() - 1));

  args = common;
  args.push_back("verify");
  const auto verified = run(args, signedDoc.out);
  EXPECT_EQ(verified.exitCode(), 0) << verified.err;
  EXPECT_EQ(verified.out, "\n");
  lines = received();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(parse(lines[1]).message, "out: success, xml length=0");
}

}  // namespace
