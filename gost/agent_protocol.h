#pragma once
// How each GOST operation is put to an agent over one transport: the
// argument vector and standard input of a local agent program, or the form
// body for an HTTP agent. Each function returns the transport's status and
// leaves the agent's whole answer (or the transport's message) in `output`.
#include <string>

#include "gost/digest_algorithm.h"

namespace cpgostext {

struct AgentProtocol {
  // A GOST R 34.11-2012 `algorithm` is named in the request; GOST R 34.11-94
  // requests carry no algorithm and read as they always did.
  int (*hash)(const std::string& agent, const std::string& data, cpgost::DigestAlgorithm algorithm,
              std::string& output);
  int (*sign)(const std::string& agent, const std::string& store, const std::string& cert,
              const std::string& password, const std::string& data, std::string& output);
  int (*verify)(const std::string& agent, const std::string& store, const std::string& cert,
                const std::string& data, const std::string& signature, std::string& output);
};

// A program at an absolute path, started once per operation (execLocal).
extern const AgentProtocol localAgent;
// An HTTP endpoint, one form POST per operation (execRemote).
extern const AgentProtocol remoteAgent;

}  // namespace cpgostext
