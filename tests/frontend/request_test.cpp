/*
 * Tests the front end's request logging helpers and its input reader. requestLine renders a
 * ParamMap as one log line, and syslogSafe escapes text before it reaches syslog. facilityFor maps
 * facility names to syslog facilities. readRequestInput splits what arrives on a file descriptor
 * into a password and a document.
 */
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "frontend/request_input.h"
#include "frontend/request_log.h"

namespace {

// Entries follow the map's key order. "in" prints as "xml length" and "pwd" as "pwd length", so
// neither the document nor the password appears in the log. Values are quoted without escaping
// inner quotes. Every entry ends with ", ", so an empty map gives just "in: ".
TEST(RequestLine, EntriesInKeyOrderWithSecretsByLength) {
  const ParamMap params = {{"cert", "c.pem"},
                           {"cmd", "sign"},
                           {"in", "<a/>\n"},
                           {"pwd", "s3cret"},
                           {"sigpath", "/a\"b"}};
  EXPECT_EQ(requestLine(params),
            "in: cert=\"c.pem\", cmd=\"sign\", xml length=5, pwd length=6, sigpath=\"/a\"b\", ");
  EXPECT_EQ(requestLine({}), "in: ");
}

TEST(RequestLine, SyslogTextEscapesControlBytesAndBrokenUtf8) {
  const struct {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"printable ASCII and UTF-8 stay", "a \"b\" \xD0\xB4\xE2\x82\xAC\xF0\x9F\x98\x80",
       "a \"b\" \xD0\xB4\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"line breaks cannot start a forged line", "x\nMar  1 00:00:00 host sshd: ok\r\t",
       "x\\nMar  1 00:00:00 host sshd: ok\\r\\t"},
      {"other C0, NUL and DEL", std::string("\x1B[31m\0\x7F", 7), "\\x1B[31m\\x00\\x7F"},
      {"backslash, so escapes stay unambiguous", "\\n", "\\\\n"},
      {"C1 control in UTF-8 form", "\xC2\x9B", "\\xC2\\x9B"},
      {"stray, overlong, surrogate, beyond U+10FFFF, cut short",
       "\xFF\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\xE2\x82",
       "\\xFF\\xC0\\xAF\\xED\\xA0\\x80\\xF4\\x90\\x80\\x80\\xE2\\x82"},
  };
  for (const auto& c : cases) EXPECT_EQ(syslogSafe(c.in), c.out) << c.name;
}

// Names match regardless of case for local0 to local7 and syslog; any other name, including daemon
// and local8, falls back to LOG_USER.
TEST(RequestLine, FacilityTable) {
  const struct {
    const char* value;
    int facility;
  } cases[] = {{"local0", LOG_LOCAL0}, {"LOCAL3", LOG_LOCAL3}, {"Local7", LOG_LOCAL7},
               {"syslog", LOG_SYSLOG}, {"daemon", LOG_USER},   {"user", LOG_USER},
               {"local8", LOG_USER}};
  for (const auto& c : cases) EXPECT_EQ(facilityFor(c.value), c.facility) << c.value;
}

// Writes all of data into the pipe and closes the write end before reading, so the reader sees end
// of file. Nothing reads while the write runs, so data must fit in the pipe buffer.
RequestInput readFrom(const std::string& data, bool withPassword) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fds[1]);
  RequestInput input = readRequestInput(fds[0], withPassword);
  close(fds[0]);
  return input;
}

// For sign, the first line is the password in encoded form; a line that does not decode gives an
// empty password. A last line without a newline gets one, CR LF and blank lines stay, and verify
// treats every line as document.
TEST(RequestInput, Table) {
  const struct {
    const char* why;
    bool sign;
    std::string data, password, document;
  } cases[] = {
      {"empty sign input", true, "", "", ""},
      {"empty verify input", false, "", "", ""},
      {"password line only", true, "cHdk\n", "pwd", ""},
      {"password without newline", true, "cHdk", "pwd", ""},
      {"password with CR LF", true, "cHdk\r\n<a/>\n", "pwd", "<a/>\n"},
      {"invalid password is empty", true, "cHd\n<a/>\n", "", "<a/>\n"},
      {"last line gets a newline", true, "cHdk\n<a>\n</a>", "pwd", "<a>\n</a>\n"},
      {"CR LF and blank lines kept", true, "\n<a>\r\n\r\n\n</a>\r\n", "", "<a>\r\n\r\n\n</a>\r\n"},
      {"verify reads the first line as document", false, "cHdk\n<a/>", "", "cHdk\n<a/>\n"},
  };
  for (const auto& c : cases) {
    const RequestInput input = readFrom(c.data, c.sign);
    EXPECT_EQ(input.password, c.password) << c.why;
    EXPECT_EQ(input.document, c.document) << c.why;
  }
}

}  // namespace
