// Signs arbitrary documents with the PEM key pair that the template's
// SignatureMethod calls for. A failure must leave only the error text in
// "out", never a document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/xml.h"
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::startEngine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::freshRequest();
  const std::string document(reinterpret_cast<const char*>(data), size);
  ParamMap params = fuzz::pemRequest(document, fuzz::keyPairFor(document));
  if (!xml::sign(params) && params["out"] != xml::getErrors()) std::abort();
  return 0;
}
