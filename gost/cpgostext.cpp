// The one place that decides who performs a GOST operation.
#include "gost/cpgostext.h"

#include <string>
#include <utility>

#include "codec/hex.h"
#include "gost/agent_protocol.h"
#include "gost/cpgost.h"

namespace cpgostext {
namespace {

constexpr const char* kBuiltin = "builtin";

// Only the exact word and the leading "/" decide; everything else is a URL.
const AgentProtocol& protocolFor(const std::string& agent) {
  return !agent.empty() && agent[0] == '/' ? localAgent : remoteAgent;
}

// An agent's answer: on success the HEX result (not validated), otherwise
// its whole output is the error text.
int answer(int status, std::string& output, std::string* result, std::string& error) {
  if (status != 0) {
    error = std::move(output);
    return status;
  }
  if (result != nullptr) *result = fromHex(output);
  return 0;
}

}  // namespace

int Hash(const std::string& agent, const std::string& data, std::string& digest, std::string& error,
         cpgost::DigestAlgorithm algorithm) {
  digest.clear();
  error.clear();
  if (agent == kBuiltin) return cpgost::Hash(data, digest, error, algorithm);
  std::string output;
  int status = protocolFor(agent).hash(agent, data, algorithm, output);
  return answer(status, output, &digest, error);
}

int Sign(const std::string& agent, const std::string& store, const std::string& cert,
         const std::string& password, const std::string& data, std::string& signature,
         std::string& error) {
  signature.clear();
  error.clear();
  if (agent == kBuiltin) return cpgost::Sign(store, cert, password, data, signature, error);
  std::string output;
  int status = protocolFor(agent).sign(agent, store, cert, password, data, output);
  return answer(status, output, &signature, error);
}

int Verify(const std::string& agent, const std::string& store, const std::string& cert,
           const std::string& data, const std::string& signature, std::string& error) {
  error.clear();
  if (agent == kBuiltin) return cpgost::Verify(store, cert, data, signature, error);
  std::string output;
  int status = protocolFor(agent).verify(agent, store, cert, data, signature, output);
  return answer(status, output, nullptr, error);
}

}  // namespace cpgostext
