// Local agent protocol: the words after the program path, and Base64 text
// on standard input. The PIN travels only on standard input, never in an
// argument, where other users of the machine could read it.
#include <string>
#include <vector>

#include "codec/base64.h"
#include "codec/hex.h"
#include "gost/agent_protocol.h"
#include "gost/transport.h"

namespace cpgostext {
namespace {

std::string b64(const std::string& bytes) { return base64encode(bytes, false); }

// Each word is one argument as it stands: no shell ever sees it.
int run(const std::string& agent, std::vector<std::string> words, const std::string& input,
        std::string& output) {
  words.insert(words.begin(), agent);
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return execLocal(argv.data(), nullptr, input, output);
}

// A 2012 digest is asked for with one more argument, "--alg=NAME", which
// an agent that knows only GOST R 34.11-94 refuses or ignores; the engine
// tells an ignored one by its answer.
int hash(const std::string& agent, const std::string& data, cpgost::DigestAlgorithm algorithm,
         std::string& output) {
  const std::string name = cpgost::protocolName(algorithm);
  if (name.empty()) return run(agent, {"hash"}, b64(data), output);
  return run(agent, {"hash", "--alg=" + name}, b64(data), output);
}

int sign(const std::string& agent, const std::string& store, const std::string& cert,
         const std::string& password, const std::string& data, std::string& output) {
  return run(agent, {"sign", "--cert=" + cert, "--store=" + store},
             b64(password) + "\n" + b64(data), output);
}

int verify(const std::string& agent, const std::string& store, const std::string& cert,
           const std::string& data, const std::string& signature, std::string& output) {
  return run(agent,
             {"verify", "--cert=" + cert, "--store=" + store, "--signature=" + toHex(signature)},
             b64(data), output);
}

}  // namespace

const AgentProtocol localAgent{hash, sign, verify};

}  // namespace cpgostext
