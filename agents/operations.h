#pragma once
// The three GOST operations as an agent answers them. They run on the
// in-process back end, so an agent gives exactly what "builtin" gives.
#include <string>

namespace agent {

struct Answer {
  enum Kind { kOk, kBadRequest, kFailed };
  Kind kind;
  // kOk: HEX of the digest or signature (empty for verify); otherwise the
  // error text to send back.
  std::string text;
};

// `algorithm`: the value of the request's algorithm field, or nullptr when
// the request has none (GOST R 34.11-94). A name the agent does not know is
// a bad request, never a silent GOST R 34.11-94 digest.
Answer hash(const std::string& data, const std::string* algorithm = nullptr);
Answer sign(const std::string& store, const std::string& cert, const std::string& password,
            const std::string& data);
// `signatureHex`: the signature in CryptoAPI byte order, as HEX text.
Answer verify(const std::string& store, const std::string& cert, const std::string& data,
              const std::string& signatureHex);

}  // namespace agent
