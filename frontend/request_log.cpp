#include "frontend/request_log.h"

#include <syslog.h>

#include <cctype>

int facilityFor(const std::string& value) {
  std::string upper = value;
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
  return LOG_USER;
}

std::string requestLine(const ParamMap& params) {
  std::string line = "in: ";
  for (const auto& [key, value] : params) {
    if (key == "pwd") {
      line += "pwd length=" + std::to_string(value.size()) + ", ";
    } else if (key == "in") {
      line += "xml length=" + std::to_string(value.size()) + ", ";
    } else {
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
  if (log_enabled) syslog(LOG_INFO, "%s", requestLine(params).c_str());
}

void RequestLog::success(std::size_t length) const {
  if (log_enabled)
    syslog(LOG_INFO, "out: success, xml length=%lu", static_cast<unsigned long>(length));
}

void RequestLog::failure(const std::string& text) const {
  if (log_enabled) syslog(LOG_INFO, "out: fail, %s", text.c_str());
}

RequestLog::~RequestLog() { closelog(); }
