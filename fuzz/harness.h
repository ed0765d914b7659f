#pragma once
// Shared by the fuzz targets: the engine started once per process, the test
// fixture keys, and request parameters as the front end would build them.
#include <string>

#include "engine/param_map.h"

namespace fuzz {

// Starts the engine the first time it is called and stops it when the
// process exits. Aborts when the engine cannot start: no input could be
// judged then.
void startEngine();

// Empties the error collector, which lives for the whole process: every
// input starts with nothing collected, as a fresh process would.
void freshRequest();

// A PEM key pair from the test fixtures.
struct KeyPair {
  std::string key;   // path of the private key
  std::string cert;  // path of the certificate
  std::string pwd;   // password of the key ("" when it is not encrypted)
};

// The pair whose algorithm the document's SignatureMethod asks for (RSA,
// ECDSA or GOST R 34.10-2001), so that mutated templates keep signing.
KeyPair keyPairFor(const std::string& document);

// Parameters for the PEM provider with the "ds" prefix registered and the
// signature found by //ds:Signature.
ParamMap pemRequest(const std::string& document, const KeyPair& pair);

}  // namespace fuzz
