// The text codecs and the HTTP agent's form parser: decoding anything must
// be safe, and every encoding must decode back to the bytes it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "agents/form.h"
#include "codec/base64.h"
#include "codec/hex.h"
#include "codec/url.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void base64(const std::string& bytes) {
  const std::string text = base64encode(bytes, false);
  check(base64decode(text) == bytes);
  const std::string stripped = base64encode(bytes, true);
  check(text.rfind(stripped, 0) == 0 &&
        text.find_first_not_of('=', stripped.size()) == std::string::npos);

  // The raw decoder agrees with the string form and never writes more than
  // its size query promised (pads inside the text can make it write less).
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  unsigned long needed = 0;
  if (base64decode(in, bytes.size(), nullptr, &needed)) {
    std::vector<unsigned char> out(needed + 1);
    unsigned long length = needed;
    check(base64decode(in, bytes.size(), out.data(), &length));
    check(length <= needed);
    check(std::string(out.begin(), out.begin() + static_cast<long>(length)) == base64decode(bytes));
    if (needed > 0) {
      unsigned long tooSmall = needed - 1;
      check(!base64decode(in, bytes.size(), out.data(), &tooSmall));
    }
  }
}

void hex(const std::string& bytes) {
  check(fromHex(toHex(bytes)) == bytes);
  check(fromHex(bytes).size() == bytes.size() / 2);
}

void url(const std::string& bytes) {
  check(url_decode(url_encode(bytes)) == bytes);
  (void)url_decode(bytes);
}

void form(const std::string& bytes) {
  std::string error;
  const auto fields = agent::parseForm(bytes, error);
  if (!fields) {
    check(!error.empty());
    return;
  }
  // Writing the fields back as a form gives the same fields.
  std::string body;
  for (const auto& [name, value] : *fields) {
    if (!body.empty()) body += '&';
    body += url_encode(name) + "=" + url_encode(value);
  }
  const auto again = agent::parseForm(body, error);
  check(again && *again == *fields);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  base64(bytes);
  hex(bytes);
  url(bytes);
  form(bytes);
  return 0;
}
