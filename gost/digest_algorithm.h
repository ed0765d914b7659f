#pragma once
// The GOST digests a back end computes for a reference, and their names in
// the agent protocol.
#include <optional>
#include <string>

namespace cpgost {

enum class DigestAlgorithm { gostr3411_94, gostr3411_2012_256, gostr3411_2012_512 };

// The value of the agents' algorithm field: empty for GOST R 34.11-94, whose
// requests carry no such field, so that they read exactly as they always
// did.
inline std::string protocolName(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::gostr3411_2012_256:
      return "gostr34112012-256";
    case DigestAlgorithm::gostr3411_2012_512:
      return "gostr34112012-512";
    case DigestAlgorithm::gostr3411_94:
      break;
  }
  return "";
}

// The algorithm an agent was asked for; nullopt for a name it does not know.
inline std::optional<DigestAlgorithm> digestAlgorithmByName(const std::string& name) {
  for (auto a : {DigestAlgorithm::gostr3411_94, DigestAlgorithm::gostr3411_2012_256,
                 DigestAlgorithm::gostr3411_2012_512}) {
    if (protocolName(a) == name) return a;
  }
  return std::nullopt;
}

// Size of the digest value in bytes.
inline std::size_t digestSize(DigestAlgorithm algorithm) {
  return algorithm == DigestAlgorithm::gostr3411_2012_512 ? 64 : 32;
}

}  // namespace cpgost
