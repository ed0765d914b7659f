// Verifies arbitrary documents with the PEM provider and the certificate
// that the document's SignatureMethod calls for. Only crashes, leaks and
// undefined behaviour count: any verdict is acceptable.
#include <cstddef>
#include <cstdint>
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
  xml::verify(params);
  return 0;
}
