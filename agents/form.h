#pragma once
// Strict reading of an application/x-www-form-urlencoded body.
#include <map>
#include <optional>
#include <string>

namespace agent {

// Field name -> decoded value. Empty when the body is not a well-formed
// form: a field without "=", an empty name, a "%" not followed by two
// hexadecimal digits, or a name given twice; `error` then says which.
std::optional<std::map<std::string, std::string>> parseForm(const std::string& body,
                                                            std::string& error);

}  // namespace agent
