/*
 * Reads an application/x-www-form-urlencoded body by splitting it on '&' into name=value pairs and
 * percent-decoding each side. The whole body is refused at the first bad pair rather than that
 * pair being skipped. An empty body gives an empty map, not an error.
 */
#include "agents/form.h"

#include <cctype>

#include "codec/url.h"

namespace agent {
namespace {

// url_decode turns a broken escape into "?"; a server refuses it instead.
bool escapesValid(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // A '%' needs two more characters. In "a%4" the '%' sits at index 1 and 1 + 2 >= 3, so the
    // body is refused.
    if (i + 2 >= text.size()) return false;
    if (!std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
      return false;
    i += 2;
  }
  return true;
}

}  // namespace

std::optional<std::map<std::string, std::string>> parseForm(const std::string& body,
                                                            std::string& error) {
  std::map<std::string, std::string> fields;
  if (body.empty()) return fields;
  std::size_t start = 0;
  while (true) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    // "a" (no '=') and "=x" (empty name) are refused, while "a=" gives `a` an empty value. An
    // empty pair, as in "a=1&&b=2" or a trailing '&', is also refused.
    if (eq == std::string::npos || eq == 0) {
      error = "malformed form field";
      return std::nullopt;
    }
    const std::string rawName = pair.substr(0, eq), rawValue = pair.substr(eq + 1);
    if (!escapesValid(rawName) || !escapesValid(rawValue)) {
      error = "malformed percent escape in the form";
      return std::nullopt;
    }
    // Duplicates are found after decoding, so "a=1&%61=2" counts as `a` given twice.
    if (!fields.emplace(url_decode(rawName), url_decode(rawValue)).second) {
      error = "form field given twice: " + url_decode(rawName);
      return std::nullopt;
    }
    if (end == body.size()) break;
    start = end + 1;
  }
  return fields;
}

}  // namespace agent
