#pragma once
// The three GOST operations, dispatched by `agent`: "builtin" runs them in
// this process (cpgost), a value starting with "/" runs that program as a
// local agent, anything else is the URL of an HTTP agent.
// Results: 0 on success; otherwise -1, a local agent's wait status or an
// HTTP status code, with the text to report in `error`. Nothing here throws.
#include <string>

#include "gost/digest_algorithm.h"

namespace cpgostext {

// `algorithm` other than GOST R 34.11-94 is named to an agent in an extra
// argument or form field; requests for GOST R 34.11-94 are unchanged.
int Hash(const std::string& agent, const std::string& data, std::string& digest, std::string& error,
         cpgost::DigestAlgorithm algorithm = cpgost::DigestAlgorithm::gostr3411_94);
int Sign(const std::string& agent, const std::string& store, const std::string& cert,
         const std::string& password, const std::string& data, std::string& signature,
         std::string& error);
int Verify(const std::string& agent, const std::string& store, const std::string& cert,
           const std::string& data, const std::string& signature, std::string& error);

}  // namespace cpgostext
