// HTTP agent protocol: one form body per operation. Data travels as its raw
// bytes form-encoded, the signature as HEX, and the PIN only in the body.
#include <string>

#include "codec/hex.h"
#include "codec/url.h"
#include "gost/agent_protocol.h"
#include "gost/transport.h"

namespace cpgostext {
namespace {

// A 2012 digest is asked for with one more field, "alg", between "cmd" and
// "in"; a GOST R 34.11-94 request has none.
int hash(const std::string& agent, const std::string& data, cpgost::DigestAlgorithm algorithm,
         std::string& output) {
  const std::string name = cpgost::protocolName(algorithm);
  const std::string field = name.empty() ? "" : "&alg=" + url_encode(name);
  return execRemote(agent, "cmd=hash" + field + "&in=" + url_encode(data), output);
}

int sign(const std::string& agent, const std::string& store, const std::string& cert,
         const std::string& password, const std::string& data, std::string& output) {
  return execRemote(agent,
                    "cmd=sign&cert=" + url_encode(cert) + "&store=" + url_encode(store) +
                        "&pwd=" + url_encode(password) + "&in=" + url_encode(data),
                    output);
}

int verify(const std::string& agent, const std::string& store, const std::string& cert,
           const std::string& data, const std::string& signature, std::string& output) {
  return execRemote(agent,
                    "cmd=verify&cert=" + url_encode(cert) + "&store=" + url_encode(store) +
                        "&signature=" + toHex(signature) + "&in=" + url_encode(data),
                    output);
}

}  // namespace

const AgentProtocol remoteAgent{hash, sign, verify};

}  // namespace cpgostext
