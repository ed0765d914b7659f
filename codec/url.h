#pragma once
// Form encoding (application/x-www-form-urlencoded) of byte strings.
#include <string>

// Letters, digits, "-", "." and "_" stay; every other byte becomes %XX
// (upper case), a space included.
std::string url_encode(const std::string& data);
// "+" gives a space; %XX gives its byte, a malformed %XX gives "?" (three
// characters consumed); a "%" with fewer than two characters after it stays.
std::string url_decode(const std::string& text);
