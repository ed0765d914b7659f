#pragma once
// Syslog lines of a request. Passwords and documents appear only by length.
#include <string>

#include "engine/param_map.h"

// The syslog facility for a `facility` value (matched without regard to
// ASCII case); LOG_USER for any other value.
int facilityFor(const std::string& value);

// `text` made safe for one syslog line: control bytes (C0, DEL and the C1
// range), bytes that are not part of well-formed UTF-8, and the backslash
// itself are written as escapes (\n, \r, \t, \\, \xHH), so quoted
// document bytes can neither start a line of their own nor garble a UTF-8
// reader. Well-formed UTF-8 text passes unchanged.
std::string syslogSafe(const std::string& text);

// "in: " and one entry per key of the map, in the map's order.
std::string requestLine(const ParamMap& params);

// Opens the log when `facility` is given; the identity must stay alive until
// the destructor closes the log (closelog also when it was never opened).
// Every line goes out at LOG_INFO through a fixed "%s", made syslogSafe.
class RequestLog {
 public:
  void open(const std::string& ident, const std::string& facility);
  bool enabled() const { return log_enabled; }
  void request(const ParamMap& params) const;
  void success(std::size_t length) const;
  void failure(const std::string& text) const;
  ~RequestLog();

 private:
  bool log_enabled = false;
};
