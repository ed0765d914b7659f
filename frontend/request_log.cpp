/*
 * Builds the syslog lines of one request. facilityFor picks the facility, requestLine flattens the
 * map with the password and document shown only by size, and syslogSafe escapes each line before
 * RequestLog sends it, and only once open has seen a facility.
 */
#include "frontend/request_log.h"

#include <syslog.h>

#include <cctype>

int facilityFor(const std::string& value) {
  std::string upper = value;
  // The cast to unsigned char keeps toupper defined for bytes above 0x7F.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const struct {
    const char* name;
    int facility;
  } kTable[] = {
      {"LOCAL0", LOG_LOCAL0}, {"LOCAL1", LOG_LOCAL1}, {"LOCAL2", LOG_LOCAL2},
      {"LOCAL3", LOG_LOCAL3}, {"LOCAL4", LOG_LOCAL4}, {"LOCAL5", LOG_LOCAL5},
      {"LOCAL6", LOG_LOCAL6}, {"LOCAL7", LOG_LOCAL7}, {"SYSLOG", LOG_SYSLOG},
  };
  for (const auto& entry : kTable)
    if (upper == entry.name) return entry.facility;
  // A name outside the table, such as "local9", falls back to LOG_USER.
  return LOG_USER;
}

namespace {

// Length of the well-formed UTF-8 sequence of two or more bytes at `at`
// that encodes a printable character, or 0.
std::size_t utf8Sequence(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    // Reading past the end gives 0, which fails every range check below, so a sequence cut off by
    // the end of the text gives 0.
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
  };
  const unsigned lead = byte(at);
  std::size_t length;
  unsigned low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // For "é" (C3 A9), lead C3 gives length 2 and A9 lies within 80..BF, so the length is 2.
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  // C2 80 to C2 9F encode U+0080 to U+009F, which are escaped like the other control bytes.
  if (lead == 0xC2 && byte(at + 1) <= 0x9F) return 0;  // C1 controls
  return length;
}

}  // namespace

std::string syslogSafe(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string safe;
  safe.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      safe += static_cast<char>(c);
      ++i;
    } else if (const std::size_t n = c >= 0x80 ? utf8Sequence(text, i) : 0) {
      safe.append(text, i, n);
      i += n;
    } else {
      switch (c) {
        case '\n':
          safe += "\\n";
          break;
        case '\r':
          safe += "\\r";
          break;
        case '\t':
          safe += "\\t";
          break;
        case '\\':
          safe += "\\\\";
          break;
        default:
          // For example, ESC (0x1B) becomes \x1B and a stray 0xFF byte becomes \xFF.
          safe += "\\x";
          safe += kHex[c >> 4];
          safe += kHex[c & 0x0F];
      }
      ++i;
    }
  }
  return safe;
}

std::string requestLine(const ParamMap& params) {
  std::string line = "in: ";
  for (const auto& [key, value] : params) {
    if (key == "pwd") {
      line += "pwd length=" + std::to_string(value.size()) + ", ";
    } else if (key == "in") {
      line += "xml length=" + std::to_string(value.size()) + ", ";
    } else {
      // Values go in unescaped here; request() passes the whole line through syslogSafe. The line
      // keeps its trailing ", ".
      line += key + "=\"" + value + "\", ";
    }
  }
  return line;
}

void RequestLog::open(const std::string& ident, const std::string& facility) {
  if (facility.empty()) return;
  log_enabled = true;
  openlog(ident.c_str(), LOG_PID, facilityFor(facility));
}

void RequestLog::request(const ParamMap& params) const {
  if (log_enabled) syslog(LOG_INFO, "%s", syslogSafe(requestLine(params)).c_str());
}

void RequestLog::success(std::size_t length) const {
  if (log_enabled)
    syslog(LOG_INFO, "out: success, xml length=%lu", static_cast<unsigned long>(length));
}

void RequestLog::failure(const std::string& text) const {
  if (log_enabled) syslog(LOG_INFO, "out: fail, %s", syslogSafe(text).c_str());
}

RequestLog::~RequestLog() { closelog(); }
