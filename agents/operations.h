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

Answer hash(const std::string& data);
Answer sign(const std::string& store, const std::string& cert, const std::string& password,
            const std::string& data);
// `signatureHex`: the signature in CryptoAPI byte order, as HEX text.
Answer verify(const std::string& store, const std::string& cert, const std::string& data,
              const std::string& signatureHex);

}  // namespace agent
