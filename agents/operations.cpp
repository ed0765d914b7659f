/*
 * Maps the three GOST operations onto cpgost calls and turns each outcome into an Answer. Input
 * that fails a check gives kBadRequest, a nonzero cpgost status gives kFailed with its error text,
 * and success gives kOk with the output bytes as HEX.
 */
#include "agents/operations.h"

#include <cctype>
#include <string>

#include "codec/hex.h"
#include "gost/cpgost.h"
#include "gost/digest_algorithm.h"

namespace agent {
namespace {

// An empty string passes, since zero digits is an even count.
bool isHex(const std::string& text) {
  if (text.size() % 2 != 0) return false;
  for (unsigned char c : text)
    if (!std::isxdigit(c)) return false;
  return true;
}

// The error string is moved into the answer, so the caller's copy is left unspecified.
Answer result(int status, const std::string& bytes, std::string& error) {
  if (status != 0) return {Answer::kFailed, std::move(error)};
  return {Answer::kOk, toHex(bytes)};
}

}  // namespace

Answer hash(const std::string& data, const std::string* algorithm) {
  auto which = cpgost::DigestAlgorithm::gostr3411_94;
  if (algorithm != nullptr) {
    // Only the 2012 names are ever sent; an empty one is no name.
    const auto named = cpgost::digestAlgorithmByName(*algorithm);
    // A bad name is rejected before any digest is computed, so it never produces output.
    if (algorithm->empty() || !named)
      return {Answer::kBadRequest, "unknown hash algorithm: " + *algorithm};
    which = *named;
  }
  std::string digest, error;
  return result(cpgost::Hash(data, digest, error, which), digest, error);
}

Answer sign(const std::string& store, const std::string& cert, const std::string& password,
            const std::string& data) {
  std::string signature, error;
  return result(cpgost::Sign(store, cert, password, data, signature, error), signature, error);
}

Answer verify(const std::string& store, const std::string& cert, const std::string& data,
              const std::string& signatureHex) {
  if (!isHex(signatureHex)) return {Answer::kBadRequest, "the signature is not hexadecimal"};
  std::string error;
  // Verify has no output bytes, so success gives kOk with empty text.
  return result(cpgost::Verify(store, cert, data, fromHex(signatureHex), error), "", error);
}

}  // namespace agent
